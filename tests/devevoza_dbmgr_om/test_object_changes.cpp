// New object numbers (gaps, the schema's own index numbers skipped, the
// database flag), new index roots and their notes, removing and changing
// `_StorageObject` records of a generated database, and the refused moves.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "meta_records.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using rltest::Engine;

// Reads a little-endian 32-bit field of block 1 of the schema area. The value is copied out while
// the share lock is held, since the block address must not be used after the buffer is released.
uint32_t masterU32(Engine& e, int offset) {
  BufferControl* b = bmLockBuffer(e.a, kAreaSchema, bkBlockDbkey(e.a, kAreaSchema, 1), kBmShare, 1);
  const uint32_t value = loadLE32(bmBlockAddress(e.a, b) + offset);
  bmReleaseBuffer(e.a, b);
  return value;
}

// Adds a `_StorageObject` record and its index entry, as the object
// creation of the storage-manager API will.
void addObject(Engine& e, int type, int number, int area = 8) {
  // The database's recid goes into both the record and its key, so the two must be built from the
  // same value. A failed ASSERT in this helper only leaves the helper; the calling test runs on.
  const uint32_t dbRecid = masterU32(e, kMbDbRecid);
  const std::vector<uint8_t> record = metaStorageObjectRecord({dbRecid, type, number, area, 0, 0, 0});
  const int32_t dbkey = rmRecordCreate(e.a, kAreaSchema, kTableStorageObjectMeta, record, 0);
  ASSERT_GT(dbkey, 0);
  const std::vector<uint8_t> stored = metaStorageObjectKey(dbRecid, type, number);
  KeyRequest r;
  r.flags = kCxInsert | kCxUnique | kCxListEntry;
  // The request takes the key without the first three bytes of its stored form.
  r.key.assign(stored.begin() + 3, stored.end());
  // The index entry points at the record through the dbkey that the create returned, so the record
  // has to be made first.
  r.recordId = static_cast<uint32_t>(dbkey);
  r.area = kAreaSchema;
  r.root = static_cast<int32_t>(masterU32(e, kMbStorageObjectRoot));
  ASSERT_EQ(cxInsertEntry(e.a, &r, 0), 0);
}

TEST(ObjectChanges, NextNumbersFillTheHighestGapAndSkipTheSchemaIndexes) {
  struct Case {
    const char* name;
    int type;
    std::vector<int> taken;
    bool from200;
    int expected;
  };
  // Numbers 1 to 993 leave no gap below the schema's indexes, so the next index number is 1094:
  // 994 to 1093 are passed over. With 1200 also taken the answer is 1201, although 1094 to 1199
  // are free, because the number after the last one wins while there is room.
  std::vector<int> allIndexes;
  for (int n = 1; n <= 993; ++n) allIndexes.push_back(n);
  std::vector<int> indexesAndOneAbove = allIndexes;
  indexesAndOneAbove.push_back(1200);
  const Case cases[] = {
      {"first index", kOmIndex, {}, false, 1},
      {"first index with the flag", kOmIndex, {}, true, 200},
      {"first table", kOmTable, {}, false, 1},
      {"after the last", kOmIndex, {1, 2, 7}, false, 8},
      {"last at the end: the highest gap", kOmIndex, {1, 2, 7, 8, 992, 993}, false, 9},
      {"table at the end", kOmTable, {3, 32765, 32766}, false, 4},
      {"indexes full below the schema's", kOmIndex, allIndexes, false, 1094},
      {"and one above them", kOmIndex, indexesAndOneAbove, false, 1201},
  };
  // With 1, 2, 7, 8, 992 and 993 taken there are two gaps, 3 to 6 and 9 to 991; the upper one is
  // chosen and its lowest number, 9, is given. Tables behave alike at their own end: 3, 32765 and
  // 32766 give 4.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh engine for each case, so objects added for one case do not count as taken in the
    // next.
    Engine e;
    e.d.c.env()->databaseFlags = k.from200 ? kDbFlagNumbersFrom200 : 0;
    for (int n : k.taken) addObject(e, k.type, n);
    int number = 0;
    ASSERT_EQ(omNextObjectNumber(e.a, k.type, &number), 0);
    EXPECT_EQ(number, k.expected);
  }
}

TEST(ObjectChanges, CreateMakesARootLeafAndNotesIt) {
  Engine e;
  addObject(e, kOmIndex, 1);
  int32_t root = 0;
  // -1 asks for a new number. Index 1 is already recorded, so the call returns 2, and the block's
  // dbkey comes back through `root`.
  EXPECT_EQ(omObjectCreate(e.a, 1, -1, 8, &root), 2);
  ASSERT_GT(root, 0);
  BufferControl* b = bmLockBuffer(e.a, 8, root, kBmShare, 1);
  const uint8_t* block = bmBlockAddress(e.a, b);
  EXPECT_EQ(block[kBhType], kBlockIndex);
  EXPECT_EQ(loadLE16(block + kIxNumber), 2);
  // The new block is root and leaf at once, being the whole tree of an empty index.
  EXPECT_NE(block[kIxRootFlag], 0);
  EXPECT_NE(block[kIxLeafFlag], 0);
  bmReleaseBuffer(e.a, b);

  // -5 is a marker: if it survives the call, the output was not written for a virtual index.
  int32_t untouched = -5;
  const size_t notes = e.log.notes.size();
  EXPECT_EQ(omObjectCreate(e.a, 1, -20000, 8, &untouched), -20000) << "a virtual index makes nothing";
  EXPECT_EQ(untouched, -5);
  EXPECT_EQ(e.log.notes.size(), notes);

  // The note is written by a call of its own, so the last unframed note is the one to examine: 32
  // bytes, with the area at byte 20 and the index number at byte 28.
  omObjectCreateNote(e.a, 8, 2);
  const Note note = e.log.unframed().back();
  EXPECT_EQ(note.type(), 22);
  EXPECT_EQ(note.bytes.size(), 32u);
  EXPECT_EQ(loadLE32(note.bytes.data() + 20), 8u);
  EXPECT_EQ(loadLE16(note.bytes.data() + 28), 2);

  // Creating an index in a read-only database ends fatally instead of returning an error. The flag
  // is reset so it does not outlast this check.
  e.d.c.env()->readOnly = true;
  EXPECT_EQ(e.fatalMessage(e.a, [&] { omObjectCreate(e.a, 1, -1, 8, &root); }), kMsgOmReadOnly);
  e.d.c.env()->readOnly = false;
}

TEST(ObjectChanges, UpdateAndDeleteChangeTheRecord) {
  Engine e;
  addObject(e, kOmIndex, 12);
  ObjectDescriptor values;
  values.value16 = 77;
  values.value32 = 123456;
  // The mask decides which members of `values` are stored. The area is not in it, so the record
  // keeps the 8 that addObject gave it, whatever `values.area` holds.
  ASSERT_EQ(omObjectUpdate(e.a, 12, kOmIndex, values, kOmUpdateValue16 | kOmUpdateValue32), 0);
  ObjectDescriptor read;
  ASSERT_EQ(omObjectRead(e.a, kOmIndex, 12, &read), 0);
  EXPECT_EQ(read.value16, 77);
  EXPECT_EQ(read.value32, 123456);
  EXPECT_EQ(read.area, 8);
  int updateNotes = 0;
  for (const Note& note : e.log.unframed()) {
    if (note.type() != 64) continue;
    ++updateNotes;
    EXPECT_EQ(loadLE32(note.bytes.data() + 20), uint32_t{kOmIndex});
    EXPECT_EQ(loadLE16(note.bytes.data() + 24), 12);
    EXPECT_EQ(loadLE32(note.bytes.data() + 28), 8u);
  }
  // Two fields changed in one call give a single note, which names the object by type, number and
  // area.
  EXPECT_EQ(updateNotes, 1);

  // After the delete the object can no longer be found by a read, a second delete or an update,
  // each of which returns kOmErrNotFound.
  ASSERT_EQ(omStorageObjectDelete(e.a, kOmIndex, 12), 0);
  EXPECT_EQ(omObjectRead(e.a, kOmIndex, 12, &read), kOmErrNotFound);
  EXPECT_EQ(omStorageObjectDelete(e.a, kOmIndex, 12), kOmErrNotFound);
  EXPECT_EQ(omObjectUpdate(e.a, 12, kOmIndex, values, kOmUpdateValue16), kOmErrNotFound);
}

TEST(ObjectChanges, MovesAreCheckedThenRefused) {
  Engine e;
  // kIndexStorageObject is not added here because the generated database already has its record.
  addObject(e, kOmIndex, 5);
  addObject(e, kOmIndex, 12);
  addObject(e, kOmTable, 0);
  addObject(e, kOmTable, 3);
  struct Case {
    int type;
    int number;
    int mask;
    int newArea;
    int expected;
  };
  // Index 12 lies in area 8 and shows the order of outcomes: area 1001 or 4 is an unacceptable
  // target, 8 is where it already is, and 7 passes the checks yet still ends in -1.
  const Case cases[] = {
      {kOmIndex, 5, kOmUpdateIndexArea, 9, kOmErrMoveObject},      // a number below 8
      {kOmIndex, kIndexStorageObject, kOmUpdateIndexArea, 9, kOmErrMoveObject},
      {kOmIndex, 12, kOmUpdateIndexArea, 1001, kOmErrMoveObject},  // no such area
      {kOmIndex, 12, kOmUpdateIndexArea, 4, kOmErrMoveObject},
      {kOmIndex, 12, kOmUpdateIndexArea, 8, kOmErrMoveArea},       // where it is
      {kOmTable, 0, kOmUpdateTableArea, 9, kOmErrMoveTable},
      {kOmTable, 3, kOmUpdateTableArea | kOmUpdateValue16, 9, -1},  // sound, refused
      {kOmIndex, 12, kOmUpdateIndexArea, 7, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.number);
    ObjectDescriptor values;
    values.area = k.newArea;
    // One mask also asks for value16. Its 99 must not reach the record, which shows that a refused
    // move holds back the other fields of the same call too.
    values.value16 = 99;
    EXPECT_EQ(omObjectUpdate(e.a, k.number, k.type, values, k.mask), k.expected);
    ObjectDescriptor read;
    ASSERT_EQ(omObjectRead(e.a, k.type, k.number, &read), 0);
    EXPECT_EQ(read.value16, 0) << "nothing changed";
    // A comparison with 8 would not fit every case, since the schema's own index lies in area 6.
    EXPECT_NE(read.area, 9);
  }
}

}  // namespace
