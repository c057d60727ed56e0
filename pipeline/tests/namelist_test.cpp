/*
 * Tests XVEKNameList, a growing list of names with an info pointer each, the VEKNameList handle
 * that forwards to it, and the dup() copies of format records. Handle and list are tied both ways:
 * deleting the list clears handle.impl, and deleting the handle deletes the list, so either may go
 * first. A list can also stand alone without a handle.
 */
#include <gtest/gtest.h>

#include <string>

#include "xvek.h"

TEST(VekNameList, GrowsByTenAndKeepsTheOrder) {
  VEKNameList handle;
  XVEKNameList* l = new XVEKNameList(&handle, 10);
  EXPECT_EQ(handle.impl, l);
  // The name is a temporary that dies with the statement, so the list must keep its own copy.
  // &handle + i merely supplies distinct pointers that are not dereferenced. The eleventh addition
  // takes the capacity from 10 to 20.
  for (int i = 0; i < 11; i++) l->addName(("n" + std::to_string(i)).c_str(), &handle + i);
  EXPECT_EQ(l->capacity, 20);
  ASSERT_EQ(handle.getNumItems(), 11);
  for (int i = 0; i < 11; i++) {
    EXPECT_EQ(std::string(handle.getItemName(i)), "n" + std::to_string(i));
    EXPECT_EQ(l->getItemInfo(i), &handle + i);
  }
}

TEST(VekNameList, ZeroCapacityGrowsOnFirstAdd) {
  XVEKNameList l(0);
  l.addName("a", nullptr);
  EXPECT_EQ(l.capacity, 10);
  EXPECT_EQ(l.getNumItems(), 1);
}

TEST(VekNameList, IndexesOutsideTheCountThrow) {
  XVEKNameList l(2);
  l.addName("a", nullptr);
  l.addName("b", nullptr);
  EXPECT_STREQ(l.getItemName(1), "b");
  // 2 equals the count, which makes it the first index past the end.
  for (int bad : {-1, 2, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(l.getItemName(bad), VEKUserError);
    EXPECT_THROW(l.getItemInfo(bad), VEKUserError);
    EXPECT_THROW(l.setItemInfo(bad, nullptr), VEKUserError);
  }
  int x;
  l.setItemInfo(0, &x);
  EXPECT_EQ(l.getItemInfo(0), &x);
}

TEST(VekNameList, RepeatedNameFindsTheFirst) {
  XVEKNameList l(4);
  l.addName("x", nullptr);
  l.addName("dup", nullptr);
  l.addName("dup", nullptr);
  EXPECT_EQ(l.nameNdx("dup"), 1);
  EXPECT_EQ(l.nameNdx("nope"), -1);
  EXPECT_EQ(l.nameNdx(nullptr), -1);
  EXPECT_EQ(l.getNumItems(), 3);
}

TEST(VekNameList, NegativeCapacityRefusesAdditions) {
  XVEKNameList l(-3);
  // A count of -1 marks a list made with a negative capacity: additions throw, while a lookup just
  // reports that nothing was found.
  EXPECT_EQ(l.getNumItems(), -1);
  EXPECT_THROW(l.addName("a", nullptr), VEKUserError);
  EXPECT_EQ(l.nameNdx("a"), -1);
}

TEST(VekNameList, HandleWhoseListWasDeletedReadsEmpty) {
  VEKNameList handle;
  EXPECT_EQ(handle.getNumItems(), 0);
  EXPECT_EQ(handle.nameNdx("a"), -1);
  EXPECT_THROW(handle.getItemName(0), VEKUserError);
  XVEKNameList* l = new XVEKNameList(&handle, 1);
  l->addName("a", nullptr);
  EXPECT_EQ(handle.nameNdx("a"), 0);
  delete l;
  EXPECT_EQ(handle.impl, nullptr);
  EXPECT_EQ(handle.getNumItems(), 0);
  EXPECT_EQ(handle.nameNdx("a"), -1);
}

TEST(VekNameList, HandleDeletesItsAttachedList) {
  // Checked by the leak checker of the sanitizer build.
  VEKNameList* handle = new VEKNameList;
  XVEKNameList* l = new XVEKNameList(handle, 1);
  l->addName("a", nullptr);
  delete handle;
  SUCCEED();
}

TEST(VekFormat, VideoDupCopiesEveryWordButNotTheStrings) {
  VEKFormatVideo f;
  // The strings are local arrays and the copy holds the same pointers, so deleting the copy must
  // not free them.
  char name[] = "RGB565";
  char inst[] = "sw0";
  int window;
  f.common0 = 7;
  f.common1 = 9;
  f.name = name;
  f.destination = &window;
  f.instanceName = inst;
  f.width = 320;
  f.height = 240;
  f.videoWord = 3;
  VEKFormat* d = f.dup();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, VEK_FORMAT_VIDEO);
  EXPECT_EQ(d->name, name);
  EXPECT_EQ(d->instanceName, inst);
  EXPECT_EQ(d->destination, &window);
  EXPECT_EQ(d->common0, 7);
  EXPECT_EQ(d->common1, 9);
  // The cast relies on kind, checked above, to tell which derived record the base pointer refers
  // to.
  VEKFormatVideo* v = static_cast<VEKFormatVideo*>(d);
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 240);
  EXPECT_EQ(v->videoWord, 3);
  delete d;
}

TEST(VekFormat, AudioDupKeepsKindAndCommonRecord) {
  VEKFormatAudio f;
  char name[] = "PCM";
  f.name = name;
  f.common0 = 1;
  VEKFormat* d = f.dup();
  EXPECT_EQ(d->kind, VEK_FORMAT_AUDIO);
  EXPECT_EQ(d->name, name);
  EXPECT_EQ(d->common0, 1);
  delete d;
}
