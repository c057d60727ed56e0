// Address book of the conferencing program: a sorted list in memory, an
// ndbm database on disk (TEZ_CONF_DB, or ~/.tez_conf_db).
#pragma once

// Selects the field for sorting and for lookups; SORT_USER selects the address.
enum _SortType { SORT_USER = 0, SORT_FIRST = 1, SORT_LAST = 2, SORT_EMAIL = 3 };

// One entry together with its own list links, so it can be in one list at a time. Texts hold up to
// 119 characters.
class TezUserNode {
 public:
  TezUserNode();
  void set(const char* first, const char* last, const char* email, const char* phone,
           const char* address);
  int greaterThan(const TezUserNode* other, int sortField) const;
  const char* field(int sortField) const;

  char first[120];
  char last[120];
  char email[120];
  char phone[120];
  char address[120];
  TezUserNode* next = nullptr;
  TezUserNode* prev = nullptr;
};

// Owns its nodes: removeUser() and the destructor delete them, so nodes must come from new.
// Copying is disabled because two lists would free the same nodes.
class TezUserList {
 public:
  TezUserList() = default;
  ~TezUserList();
  TezUserList(const TezUserList&) = delete;
  TezUserList& operator=(const TezUserList&) = delete;
  void addUser(TezUserNode* n);
  void removeUser(TezUserNode* n);
  void swap(TezUserNode* a, TezUserNode* b);
  void sort(int sortField);
  TezUserNode* first = nullptr;
  TezUserNode* last = nullptr;
};

// Changes reach the disk only through store(); the destructor does not save. Deleting an entry or
// calling load() invalidates pointers handed out for it.
class TezAddrBook {
 public:
  TezAddrBook();
  ~TezAddrBook();
  TezAddrBook(const TezAddrBook&) = delete;
  TezAddrBook& operator=(const TezAddrBook&) = delete;

  void setuser(const char* login);
  void sort(_SortType s);
  void load();
  void store();
  void add_user(const char* first, const char* last, const char* email, const char* phone,
                const char* address);
  void delete_user(_SortType s, const char* value);
  // Removes that entry (an entry of this book) and sorts again.
  void remove(TezUserNode* n);
  int sortField() const { return sort_; }
  TezUserNode* getUser(_SortType s, const char* value);
  // With getNextUser() this walks the book in its current order; fetch the next entry before
  // removing one.
  TezUserNode* getFirstUser() { return list_ ? list_->first : nullptr; }
  TezUserNode* getNextUser(TezUserNode* n) { return n ? n->next : nullptr; }
  void getUserInfo(TezUserNode* n, char* first, char* last, char* email, char* phone, char* address);
  void getUserInfo(_SortType s, const char* value, char* first, char* last, char* email,
                   char* phone, char* address);
  const char* path() const { return path_; }

 private:
  bool open();
  void close();
  void storeuser(TezUserNode* n);

  TezUserList* list_;
  char path_[120];
  // Starts as SORT_USER, so entries are in address order until sort() picks another field, which
  // later edits then keep.
  int sort_ = 0;
  void* db_ = nullptr;  // DBM* while open
};
