// Control database files, as the board library maps them (every record read,
// looked up by its own name and written back) and as the maintenance tool
// lists and resets them. A file too short for the layout is refused; a
// record name is always a terminated string of at most 39 characters.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "maint.h"
#include "tezdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string path = tezfuzz::WriteScratchFile("tezctl_0", data, size);
  tez_db* db = tez_db_open(path.c_str());
  if (size < TEZ_DB_FILE_SIZE) TEZFUZZ_CHECK(db == nullptr);
  if (db) {
    TEZFUZZ_CHECK(tez_db_get(db, TEZ_DB_NKEYS, nullptr, nullptr) == -1);
    for (uint32_t i = 0; i < TEZ_DB_NKEYS; ++i) {
      char name[TEZ_DB_NAME_SIZE];
      std::memset(name, 'x', sizeof name);
      uint32_t value = 0;
      TEZFUZZ_CHECK(tez_db_get(db, i, name, &value) == static_cast<int>(i));
      TEZFUZZ_CHECK(std::memchr(name, 0, sizeof name) != nullptr);
      uint32_t found = 0;
      const int at = tez_db_find(db, name, &found);
      // The first record of that name answers.
      TEZFUZZ_CHECK(at >= 0 && at <= static_cast<int>(i));
      TEZFUZZ_CHECK(tez_db_set(db, name, ~found) == at);
      uint32_t back = 0;
      TEZFUZZ_CHECK(tez_db_find(db, name, &back) == at && back == ~found);
    }
    const std::string longer(TEZ_DB_NAME_SIZE, 'a');
    TEZFUZZ_CHECK(tez_db_find(db, longer.c_str(), nullptr) == -1);
    tez_db_close(db);
  }
  char prog[] = "tez_db_reset", v[] = "-v", r[] = "-r", n[] = "-n";
  std::string p = path;
  char* argv[] = {prog, r, v, n, &p[0], nullptr};
  const int rc = tez_db_reset_main(5, argv);
  TEZFUZZ_CHECK(rc == 0 || rc == 1);
  return 0;
}
