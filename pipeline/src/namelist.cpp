// Name lists: ordered (name, item) pairs whose handle can be attached to a
// list owned by another object. Formats.
#include <cstdlib>
#include <cstring>

#include "xvek.h"

namespace {
// Capacity grows by this fixed step, so a full list of 10 goes to 20 when the eleventh name
// arrives.
const int kGrowBy = 10;
}

XVEKNameList::XVEKNameList(VEKNameList* handle, int cap) : owner(handle) {
  init(cap);
  if (owner) owner->impl = this;
}

XVEKNameList::XVEKNameList(int cap) { init(cap); }

// A capacity of 0 allocates nothing here; the first addName then makes room for 10 entries.
void XVEKNameList::init(int cap) {
  if (cap < 0) {
    count = -1;  // such a list refuses additions
    capacity = 0;
    return;
  }
  capacity = cap;
  if (cap >= 1) {
    entries = static_cast<Entry*>(calloc(cap, sizeof(Entry)));
    if (!entries) throw VEKMemoryError();
  }
}

// Only the name copies are freed, since the items belong to whoever added them. A list with count
// -1 skips the loop.
XVEKNameList::~XVEKNameList() {
  for (int i = 0; i < count; i++) free(entries[i].name);
  free(entries);
  // The handle is cleared only while it still points here, so deleting a replaced list does not
  // detach its successor.
  if (owner && owner->impl == this) owner->impl = nullptr;
}

// Duplicate names are kept. A null name is stored as an empty string, so strcmp in nameNdx never
// meets a null entry.
void XVEKNameList::addName(const char* name, void* item) {
  if (count < 0) throw VEKUserError();
  if (count >= capacity) {
    Entry* grown = static_cast<Entry*>(calloc(capacity + kGrowBy, sizeof(Entry)));
    if (!grown) throw VEKMemoryError();
    for (int i = 0; i < count; i++) grown[i] = entries[i];
    free(entries);
    entries = grown;
    capacity += kGrowBy;
  }
  // The copy is made before count is raised, so a failed strdup leaves the entries as they were.
  char* copy = strdup(name ? name : "");
  if (!copy) throw VEKMemoryError();
  entries[count].name = copy;
  entries[count].item = item;
  count++;
}

// With duplicate names the lowest index wins.
int XVEKNameList::nameNdx(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < count; i++)
    if (strcmp(entries[i].name, name) == 0) return i;
  return -1;
}

void XVEKNameList::check(int i) {
  if (i < 0 || i >= count) throw VEKUserError();
}

// The string stays the list's own. Growth moves only the entries, so the pointer holds until the
// list is destroyed.
char* XVEKNameList::getItemName(int i) {
  check(i);
  return entries[i].name;
}

void* XVEKNameList::getItemInfo(int i) {
  check(i);
  return entries[i].item;
}

void XVEKNameList::setItemInfo(int i, void* item) {
  check(i);
  entries[i].item = item;
}

VEKNameList::VEKNameList() : impl(nullptr) {}

VEKNameList::~VEKNameList() {
  XVEKNameList* l = impl;
  impl = nullptr;
  if (l) {
    // Cutting the link first keeps the list's destructor from writing back into this dying handle.
    l->owner = nullptr;
    delete l;
  }
}

int VEKNameList::getNumItems() { return impl ? impl->getNumItems() : 0; }

char* VEKNameList::getItemName(int i) {
  if (!impl) throw VEKUserError();
  return impl->getItemName(i);
}

int VEKNameList::nameNdx(const char* name) { return impl ? impl->nameNdx(name) : -1; }

// Besides the common part this copies the three fields that XStage::formatsMatch compares for
// video.
VEKFormat* VEKFormatVideo::dup() {
  VEKFormatVideo* f = new VEKFormatVideo;
  f->copyCommon(*this);
  f->width = width;
  f->height = height;
  f->videoWord = videoWord;
  return f;
}

VEKFormat* VEKFormatAudio::dup() {
  VEKFormatAudio* f = new VEKFormatAudio;
  f->copyCommon(*this);
  return f;
}
