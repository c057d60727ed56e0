/*
 * Checks the address book against a real ndbm file. A fixture gives each of its tests its own
 * temporary directory and points TEZ_CONF_DB at a database there. Tests change a TezAddrBook in
 * memory, call store(), and then compare the file's raw records or load them into a second book.
 * The last test needs no database and works on a bare TezUserList.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
extern "C" {
#include <ndbm.h>
}
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tez_addrbook.h"

namespace {

class AddrBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tezconf_ab_XXXXXX";
    // mkdtemp() overwrites the X characters in place, so the template has to be a writable array.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    db_ = dir_ + "/book";
    // Set before a test body builds its book, so a default-constructed TezAddrBook finds this
    // path.
    setenv("TEZ_CONF_DB", db_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TEZ_CONF_DB");
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)system(cmd.c_str());
  }
  // Reads the file through ndbm itself, so a fault shared by store() and load() can't hide. A
  // database that won't open gives an empty map.
  std::map<std::string, std::string> records() {
    std::map<std::string, std::string> out;
    DBM* db = dbm_open(const_cast<char*>(db_.c_str()), O_RDONLY, 0660);
    if (!db) return out;
    for (datum k = dbm_firstkey(db); k.dptr; k = dbm_nextkey(db)) {
      datum v = dbm_fetch(db, k);
      // Both datums point into storage owned by ndbm that later calls may reuse, hence the copies
      // by explicit length.
      out[std::string(k.dptr, size_t(k.dsize))] = std::string(v.dptr, size_t(v.dsize));
    }
    dbm_close(db);
    return out;
  }
  std::vector<std::string> order(TezAddrBook& b, int field) {
    std::vector<std::string> v;
    for (TezUserNode* n = b.getFirstUser(); n; n = b.getNextUser(n)) v.push_back(n->field(field));
    return v;
  }
  std::string dir_, db_;
};

}  // namespace

TEST_F(AddrBookTest, SortsByteWiseByEachField) {
  TezAddrBook b;
  b.add_user("Carl", "Gamma", "c@x", "3", "carl@h3");
  b.add_user("alan", "alpha", "a@x", "1", "alan@h1");
  b.add_user("Bea", "Beta", "b@x", "2", "bea@h2");
  b.sort(SORT_LAST);
  // Capitals come before lower case in byte order: 'B' is 66, 'G' 71 and 'a' 97, so "alpha" is
  // last.
  EXPECT_EQ((std::vector<std::string>{"Beta", "Gamma", "alpha"}), order(b, SORT_LAST));
  b.sort(SORT_USER);
  EXPECT_EQ((std::vector<std::string>{"alan@h1", "bea@h2", "carl@h3"}), order(b, SORT_USER));
  b.sort(SORT_FIRST);
  EXPECT_EQ((std::vector<std::string>{"Bea", "Carl", "alan"}), order(b, SORT_FIRST));
  // Adding keeps the current order.
  b.add_user("Abe", "Zed", "z@x", "4", "abe@h4");
  EXPECT_EQ("Abe", order(b, SORT_FIRST)[0]);
}

TEST_F(AddrBookTest, StoreLoadReplaceAndDelete) {
  {
    // This book is gone before the file is read, so later checks see only what reached the disk.
    TezAddrBook b;
    b.add_user("Ann", "Lee", "ann@x", "555", "ann@host1");
    b.add_user("Bob", "Ray", "bob@x", "777", "bob@host2");
    b.store();
  }
  auto r = records();
  ASSERT_EQ(2u, r.size());
  // The key is the user address; the value holds the other four fields, each ended by a newline.
  EXPECT_EQ("Ann\nLee\nann@x\n555\n", r["ann@host1"]);

  TezAddrBook b;
  b.load();
  char f[120], l[120], e[120], p[120], a[120];
  b.getUserInfo(SORT_USER, "bob@host2", f, l, e, p, a);
  EXPECT_STREQ("Bob", f);
  EXPECT_STREQ("777", p);
  b.store();  // unchanged
  EXPECT_EQ(r, records());

  // Same address, new value: the record is replaced.
  b.delete_user(SORT_USER, "ann@host1");
  // Delete and add share one key within a single store(). Dropping deleted keys after writing
  // would lose the new record; with Bob gone too, exactly one must remain.
  b.add_user("Anne", "Lee", "anne@x", "556", "ann@host1");
  b.delete_user(SORT_FIRST, "Bob");
  b.store();
  r = records();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("Anne\nLee\nanne@x\n556\n", r["ann@host1"]);
}

TEST_F(AddrBookTest, NotFoundMessagesAndEmptyOutputs) {
  TezAddrBook b;
  b.add_user("Ann", "Lee", "ann@x", "555", "ann@host1");
  testing::internal::CaptureStderr();
  b.delete_user(SORT_LAST, "Nobody");
  // Filled with junk so that the empty result proves getUserInfo() clears the output when nothing
  // matches.
  char f[120] = "junk", l[120], e[120], p[120], a[120];
  b.getUserInfo(SORT_EMAIL, "none@x", f, l, e, p, a);
  std::string err = testing::internal::GetCapturedStderr();
  // The number in parentheses is the field searched: 2 for SORT_LAST, 3 for SORT_EMAIL.
  EXPECT_NE(std::string::npos, err.find("delete_user(2) Nobody not found\n"));
  EXPECT_NE(std::string::npos, err.find("getUserInfo(3) none@x not found\n"));
  EXPECT_STREQ("", f);
  EXPECT_NE(nullptr, b.getUser(SORT_USER, "ann@host1"));
}

TEST_F(AddrBookTest, PathFollowsEnvironmentOrLogin) {
  TezAddrBook b;
  EXPECT_EQ(db_, b.path());
  b.setuser("alice");
  // The environment path wins even after setuser(); the login's home counts only without it.
  EXPECT_EQ(db_, b.path());
  unsetenv("TEZ_CONF_DB");
  TezAddrBook c;
  EXPECT_STREQ("./.tez_conf_db", c.path());
  c.setuser("alice");
  EXPECT_STREQ("/home/alice/.tez_conf_db", c.path());
}

TEST_F(AddrBookTest, MalformedRecordsLoadBounded) {
  DBM* db = dbm_open(const_cast<char*>(db_.c_str()), O_RDWR | O_CREAT, 0660);
  ASSERT_NE(nullptr, db);
  struct { std::string key, value; } recs[] = {
      {"short@h", "OnlyFirst"},
      {"two@h", "F\nL"},
      {std::string(300, 'k'), std::string(500, 'v') + "\n\n\n\n"},
      {"empty@h", ""},
  };
  for (auto& rc : recs) {
    // No terminator is stored, so load() has to go by dsize.
    datum k{const_cast<char*>(rc.key.data()), int(rc.key.size())};
    datum v{const_cast<char*>(rc.value.data()), int(rc.value.size())};
    ASSERT_EQ(0, dbm_store(db, k, v, DBM_REPLACE));
  }
  dbm_close(db);
  TezAddrBook b;
  b.load();
  TezUserNode* s = b.getUser(SORT_USER, "short@h");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("OnlyFirst", s->first);
  EXPECT_STREQ("", s->phone);
  TezUserNode* t = b.getUser(SORT_USER, "two@h");
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("L", t->last);
  // The 300-byte key is cut to 119 characters plus a terminator, so only the shortened form finds
  // it.
  TezUserNode* big = b.getUser(SORT_USER, std::string(119, 'k').c_str());
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(119u, strlen(big->first));
  EXPECT_NE(nullptr, b.getUser(SORT_USER, "empty@h"));
}

TEST(TezUserList, SwapAndRemoveGuards) {
  TezUserList l;
  auto* a = new TezUserNode();
  auto* b = new TezUserNode();
  a->set("a", "", "", "", "1");
  b->set("b", "", "", "", "2");
  l.addUser(a);
  l.addUser(b);
  // The two nodes are neighbours and also the head and tail, so the swap must update both ends and
  // the links between them.
  l.swap(a, b);
  EXPECT_EQ(b, l.first);
  EXPECT_EQ(a, l.last);
  EXPECT_EQ(nullptr, a->next);
  testing::internal::CaptureStderr();
  l.swap(nullptr, a);
  // Never added to the list, so removeUser() has to report it.
  TezUserNode stray;
  l.removeUser(&stray);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("error TezUserList::swap"));
  EXPECT_NE(std::string::npos, err.find("Could not find node"));
  EXPECT_EQ(0, a->greaterThan(nullptr, 0));
}
