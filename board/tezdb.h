/* Control database of a board: the mapped file tezctl_N.
 *
 * The file is 728 bytes: a 24-byte lock region, then 16 records of a 40-byte
 * NUL-terminated name and a signed 32-bit value stored big-endian (the
 * board's byte order, like every file of the system). Values are read and
 * written under a byte-range lock on the lock region, so processes that map
 * the same file see each other's values and never a torn word. Needs no
 * LibMain. The files are made by the installation (tez_db_create).
 */
#ifndef TEZDB_H
#define TEZDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEZ_DB_FILE_SIZE 728
#define TEZ_DB_LOCK_SIZE 24
#define TEZ_DB_NKEYS 16
#define TEZ_DB_NAME_SIZE 40
#define TEZ_DB_RECORD_SIZE 44

typedef struct tez_db tez_db;

tez_db* tez_db_open(const char* path);
void tez_db_close(tez_db* handle);
int tez_db_nkeys(void);
/* name must hold TEZ_DB_NAME_SIZE bytes; -1 for a null handle or an index
 * outside 0..15. */
int tez_db_get(tez_db* handle, uint32_t index, char* name, uint32_t* value);
int tez_db_find(tez_db* handle, const char* key, uint32_t* value);
int tez_db_set(tez_db* handle, const char* key, uint32_t value);

/* Writes a fresh database file: the lock region zeroed and the given names
 * and values (count <= 16; further records get empty names). Used by the
 * install step and the maintenance tools; 0 or -1. */
int tez_db_create(const char* path, const char* const* names, const int32_t* values, int count);

#ifdef __cplusplus
}
#endif

#endif /* TEZDB_H */
