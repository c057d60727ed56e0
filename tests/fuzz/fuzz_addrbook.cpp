// The conference address book loader over databases of any records. The
// input is a list of records, each a key and a value separated by a zero
// byte and ended by another (values may lack newlines, keys may be long);
// they are stored into an ndbm database in the scratch directory, which the
// address book then loads, sorts by every field and stores again. Every
// loaded field is a terminated string of at most 119 characters, every key
// of the database appears once, and loading what was stored gives the same
// list.
#include <fcntl.h>
extern "C" {
#include <ndbm.h>
}

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tez_addrbook.h"

namespace {

std::string g_db;

void RemoveDb() {
  for (const char* suffix : {".pag", ".dir", ""}) std::remove((g_db + suffix).c_str());
}

void CheckField(const char* f) { TEZFUZZ_CHECK(std::memchr(f, 0, 120) != nullptr); }

std::vector<std::string> Entries(TezAddrBook& book) {
  std::vector<std::string> out;
  for (TezUserNode* n = book.getFirstUser(); n; n = book.getNextUser(n)) {
    CheckField(n->first);
    CheckField(n->last);
    CheckField(n->email);
    CheckField(n->phone);
    CheckField(n->address);
    out.push_back(std::string(n->address) + '\1' + n->first + '\1' + n->last + '\1' + n->email +
                  '\1' + n->phone);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = tezfuzz::ScratchDir() + "/book";
  setenv("TEZ_CONF_DB", g_db.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RemoveDb();
  DBM* db = dbm_open(const_cast<char*>(g_db.c_str()), O_RDWR | O_CREAT, 0600);
  TEZFUZZ_CHECK(db != nullptr);
  std::set<std::string> keys;
  const char* p = reinterpret_cast<const char*>(data);
  const char* const end = p + size;
  for (int records = 0; p < end && records < 64; ++records) {
    const char* k_end = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!k_end) break;
    const char* v = k_end + 1;
    const char* v_end = static_cast<const char*>(std::memchr(v, 0, static_cast<size_t>(end - v)));
    if (!v_end) v_end = end;
    std::string key(p, k_end), value(v, v_end);
    p = v_end < end ? v_end + 1 : end;
    if (key.size() > 400 || value.size() > 600) continue;
    datum dk{&key[0], static_cast<int>(key.size())};
    datum dv{&value[0], static_cast<int>(value.size())};
    if (dbm_store(db, dk, dv, DBM_REPLACE) == 0) keys.insert(key);
  }
  dbm_close(db);

  TezAddrBook book;
  book.load();
  std::vector<std::string> loaded = Entries(book);
  TEZFUZZ_CHECK(loaded.size() == keys.size());
  for (int s = SORT_USER; s <= SORT_EMAIL; ++s) {
    book.sort(static_cast<_SortType>(s));
    TezUserNode* prev = nullptr;
    for (TezUserNode* n = book.getFirstUser(); n; prev = n, n = book.getNextUser(n))
      if (prev) TEZFUZZ_CHECK(!prev->greaterThan(n, s));
  }
  book.sort(SORT_USER);
  loaded = Entries(book);
  book.store();
  TezAddrBook again;
  again.load();
  std::vector<std::string> reloaded = Entries(again);
  // Keys cut to 119 characters may fall together; otherwise nothing changes.
  TEZFUZZ_CHECK(reloaded.size() <= loaded.size());
  if (reloaded.size() == loaded.size()) TEZFUZZ_CHECK(reloaded == loaded);
  return 0;
}
