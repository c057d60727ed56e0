/*
 * Keeps the address book as a sorted, doubly linked list and copies it to and from an ndbm
 * database. load() replaces the list with what the database holds; store() writes the entries and
 * then deletes keys the list no longer has. Edits in between touch memory alone, and the database
 * is open just while one of these two runs. An entry's address is its key; the other four fields
 * form the value, each ended by a newline.
 */
#include "tez_addrbook.h"

#include <fcntl.h>
extern "C" {
#include <ndbm.h>
}
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

// dst must hold 120 bytes. Longer text is cut to 119 characters and a null src becomes an empty
// string.
static void copy119(char* dst, const char* src) { snprintf(dst, 120, "%s", src ? src : ""); }
// For bytes without a terminating zero, as ndbm returns them; dst again needs 120 bytes.
static void copyn(char* dst, const char* src, size_t n) {
  if (n > 119) n = 119;
  memcpy(dst, src, n);
  dst[n] = 0;
}

TezUserNode::TezUserNode() { first[0] = last[0] = email[0] = phone[0] = address[0] = 0; }

void TezUserNode::set(const char* f, const char* l, const char* e, const char* p, const char* a) {
  copy119(first, f);
  copy119(last, l);
  copy119(email, e);
  copy119(phone, p);
  copy119(address, a);
}

// SORT_USER has no case of its own and lands in the default, so it means the address, as does an
// unknown number.
const char* TezUserNode::field(int s) const {
  switch (s) {
    case SORT_FIRST: return first;
    case SORT_LAST: return last;
    case SORT_EMAIL: return email;
    default: return address;
  }
}

// Strictly greater in byte order, so upper case sorts before lower case. Equal entries give 0,
// which keeps their order in sort().
int TezUserNode::greaterThan(const TezUserNode* other, int s) const {
  if (!other) {
    fprintf(stderr, "error in TezUserNode::greaterThan\n");
    return 0;
  }
  return strcmp(field(s), other->field(s)) > 0 ? 1 : 0;
}

TezUserList::~TezUserList() {
  while (first) removeUser(first);
}

void TezUserList::addUser(TezUserNode* n) {
  n->next = nullptr;
  n->prev = last;
  if (last) last->next = n; else first = n;
  last = n;
}

// Looks n up before touching it: a pointer that is not in this list is reported and left alone. A
// found node is unlinked and freed, so the caller's pointer is dead afterwards.
void TezUserList::removeUser(TezUserNode* n) {
  TezUserNode* p = first;
  while (p && p != n) p = p->next;
  if (!p) {
    fprintf(stderr, "Could not find node 0x%lx\n", (unsigned long)(uintptr_t)n);
    return;
  }
  if (n->prev) n->prev->next = n->next; else first = n->next;
  if (n->next) n->next->prev = n->prev; else last = n->prev;
  delete n;
}

// b must directly follow a: x a b y becomes x b a y. Nodes between them would fall out of the
// list.
void TezUserList::swap(TezUserNode* a, TezUserNode* b) {
  if (!a || !b) {
    fprintf(stderr, "error TezUserList::swap %lx %lx\n", (unsigned long)(uintptr_t)a,
            (unsigned long)(uintptr_t)b);
    return;
  }
  TezUserNode* before = a->prev;
  TezUserNode* after = b->next;
  if (before) before->next = b; else first = b;
  if (after) after->prev = a; else last = a;
  b->prev = before;
  b->next = a;
  a->prev = b;
  a->next = after;
}

// Bubble sort that relinks nodes instead of copying text, so pointers to entries stay valid. C A B
// becomes A C B, then A B C in the first pass; each pass settles the largest remaining entry, so
// the next one can stop a place earlier.
void TezUserList::sort(int s) {
  int count = 0;
  for (TezUserNode* p = first; p; p = p->next) count++;
  if (count < 2) return;
  for (int k = count; k >= 2; k--) {
    TezUserNode* cur = first;
    for (int i = 0; i < k - 1 && cur && cur->next; i++) {
      if (cur->greaterThan(cur->next, s))
        swap(cur, cur->next);  // cur moved one place on
      else
        cur = cur->next;
    }
  }
}

TezAddrBook::TezAddrBook() {
  list_ = new TezUserList();
  const char* env = getenv("TEZ_CONF_DB");
  copy119(path_, env ? env : "./.tez_conf_db");
}

TezAddrBook::~TezAddrBook() {
  close();
  delete list_;
}

void TezAddrBook::setuser(const char* login) {
  const char* env = getenv("TEZ_CONF_DB");
  if (env)
    copy119(path_, env);
  else
    snprintf(path_, sizeof path_, "/home/%.100s/.tez_conf_db", login ? login : "");
}

void TezAddrBook::sort(_SortType s) {
  sort_ = s;
  list_->sort(s);
}

bool TezAddrBook::open() {
  db_ = dbm_open(path_, O_RDWR | O_CREAT, 0660);
  if (!db_) {
    fprintf(stderr, "could not create/open address book database %s\n", path_);
    return false;
  }
  return true;
}

void TezAddrBook::close() {
  if (db_) dbm_close(static_cast<DBM*>(db_));
  db_ = nullptr;
}

// Frees the old list first, so unsaved edits are lost and pointers to old entries die. If the
// database cannot be opened, the book stays empty.
void TezAddrBook::load() {
  close();
  delete list_;
  list_ = new (std::nothrow) TezUserList();
  if (!list_) {
    fprintf(stderr, "TezAddrBook::load(): could not create user list\n");
    return;
  }
  if (!open()) return;
  DBM* db = static_cast<DBM*>(db_);
  for (datum key = dbm_firstkey(db); key.dptr; key = dbm_nextkey(db)) {
    datum val = dbm_fetch(db, key);
    TezUserNode* n = new (std::nothrow) TezUserNode();
    if (!n) {
      fprintf(stderr, "could not create user\n");
      break;
    }
    copyn(n->address, key.dptr, size_t(key.dsize));
    // Fields end at their newlines; a value short of newlines leaves the
    // fields behind its end empty.
    char* fields[4] = {n->first, n->last, n->email, n->phone};
    const char* p = val.dptr;
    size_t left = val.dptr ? size_t(val.dsize) : 0;
    for (char* f : fields) {
      // The value has no terminating zero, so the search is bounded by left. "Ann\nLee\n" fills
      // first and last; left is then 0 and the other two become empty.
      const char* nl = left ? static_cast<const char*>(memchr(p, '\n', left)) : nullptr;
      size_t len = nl ? size_t(nl - p) : left;
      copyn(f, p, len);
      size_t used = nl ? len + 1 : len;
      p += used;
      left -= used;
    }
    list_->addUser(n);
  }
  list_->sort(sort_);
  close();
}

// Needs db_ open. DBM_REPLACE overwrites the record of the same address, so of two entries sharing
// one, the later in the list remains.
void TezAddrBook::storeuser(TezUserNode* n) {
  std::string v = std::string(n->first) + "\n" + n->last + "\n" + n->email + "\n" + n->phone + "\n";
  datum key{n->address, int(strlen(n->address))};
  datum val{const_cast<char*>(v.data()), int(v.size())};
  dbm_store(static_cast<DBM*>(db_), key, val, DBM_REPLACE);
}

void TezAddrBook::store() {
  close();
  if (!open()) return;
  for (TezUserNode* n = list_->first; n; n = n->next) storeuser(n);
  DBM* db = static_cast<DBM*>(db_);
  bool deleted = true;
  while (deleted) {
    deleted = false;
    for (datum key = dbm_firstkey(db); key.dptr; key = dbm_nextkey(db)) {
      // Copied because the key's memory belongs to the ndbm library.
      std::string k(key.dptr, size_t(key.dsize));
      bool known = false;
      for (TezUserNode* n = list_->first; n && !known; n = n->next) known = k == n->address;
      if (!known) {
        datum dk{const_cast<char*>(k.data()), int(k.size())};
        dbm_delete(db, dk);
        deleted = true;
        break;  // the scan order is undefined after a delete: start again
      }
    }
  }
  close();
}

void TezAddrBook::add_user(const char* f, const char* l, const char* e, const char* p,
                           const char* a) {
  TezUserNode* n = new (std::nothrow) TezUserNode();
  if (!n) {
    fprintf(stderr, "could not create user\n");
    return;
  }
  n->set(f, l, e, p, a);
  list_->addUser(n);
  list_->sort(sort_);
}

// Exact match, first hit in the current sort order. The list still owns the returned entry.
TezUserNode* TezAddrBook::getUser(_SortType s, const char* value) {
  for (TezUserNode* n = list_->first; n; n = n->next)
    if (strcmp(n->field(s), value) == 0) return n;
  return nullptr;
}

void TezAddrBook::delete_user(_SortType s, const char* value) {
  TezUserNode* n = getUser(s, value);
  if (!n) {
    fprintf(stderr, "delete_user(%d) %s not found\n", int(s), value);
    return;
  }
  list_->removeUser(n);
  list_->sort(sort_);
}

void TezAddrBook::remove(TezUserNode* n) {
  list_->removeUser(n);
  list_->sort(sort_);
}

// Each output buffer needs 120 bytes; a null n empties all five.
void TezAddrBook::getUserInfo(TezUserNode* n, char* f, char* l, char* e, char* p, char* a) {
  copy119(f, n ? n->first : "");
  copy119(l, n ? n->last : "");
  copy119(e, n ? n->email : "");
  copy119(p, n ? n->phone : "");
  copy119(a, n ? n->address : "");
}

void TezAddrBook::getUserInfo(_SortType s, const char* value, char* f, char* l, char* e, char* p,
                              char* a) {
  TezUserNode* n = getUser(s, value);
  if (!n) fprintf(stderr, "getUserInfo(%d) %s not found\n", int(s), value);
  getUserInfo(n, f, l, e, p, a);
}
