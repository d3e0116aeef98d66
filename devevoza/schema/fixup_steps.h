// Steps of the schema fix-up that applies a committed transaction's change
// set: the resolution of the changes whose table was not known when they
// were logged, and the test whether a table entry changed anything.
#pragma once

#include "devevoza/schema/change_log.h"

inline constexpr int kMsgComponentRemoved = 386;  // a component of an existing index removed
inline constexpr int kMsgComponentAdded = 375;    // a component added to an index not created now

// Moves every change of the entries of key 0 to the entry of its table (read
// from the changed record): fields (a changed one gets its physical
// position), triggers, storage objects (by the table number of their
// record), database changes (to the `_Db` table's entry, number -6),
// indexes (a created one marks its table's records for rewrite), created
// components (counted on their index) and sequences; the key-0 entries
// are then no longer live. 0, or 1 after a message: a component removed
// from an index that stays (386), one added to an index not created in
// this transaction (375), a changed record that is not there (8005).
int scChangeSetResolve(ChangeSet& set);

// 1 when the entry changed anything the schema cache must see: the table
// created, deleted or renamed; a field created, deleted or changed (not
// only its mandatory mark, attributes or width); a trigger; an index
// created, deleted or changed. An entry whose only change is an index
// marked for rebuild answers 1 too and is marked as such.
int sfEntryHasChanges(TableChange& entry);

inline constexpr int kMsgComponentField = 286;     // a component's field cannot be read
inline constexpr int kMsgComponentExtent = 370;    // an array field in an index that is not a word index
inline constexpr int kMsgComponentAbbreviated = 362;
inline constexpr int kMsgComponentsMax = 454;      // with the most components an index may have
inline constexpr int kIndexComponentsMax = 16;
// Where the index's CRC is kept (`_Index`).
inline constexpr int kIndexCrcPosition = 20;

// Checks the components of an index (walked in order): each names a
// readable field (286); an array field only in a word index (370); an
// abbreviated component only last and of character type (362); at most 16
// components with a real field (454). Each accepted real field gets bit
// 0x02 (an index component) in its byte of the table's `_Cache` bytes
// (byte n for physical position n + 1). 0 with the count of real
// components, or 1 after the message.
int sfIndexComponentsCheck(int64_t indexRecid, int database, bool wordIndex, std::string* cacheBytes,
                           int* realComponents);

// The component of a table's default index (the query stands on its
// `_Index` record): a new `_Index-Field` naming the one `_Field` record of
// no table (the pseudo field of default indexes), as the index's first
// component. 0, or -1 after message 8010 (step 1: not exactly one pseudo
// field; 2: the record cannot be created).
int create_dft_keycomp(MetaQuery* index, int database);

// When a field renamed in the entry is an index component, the CRC of every
// index of the table is computed again and stored. 0, or -1.
int sfRefreshIndexCrcs(TableChange& entry);

// Each live field-trigger change of the entry: the trigger record takes its
// field's physical position and the field's byte of the `_Cache` bytes
// gets 0x04 (an ASSIGN trigger). 0, or -1 (message 4724 for a position
// beyond the table's count).
int sfApplyFieldTriggers(TableChange& entry, int positionCount, std::string* cacheBytes);

// Walks the records of a dropped table (deleting them) or of a table that
// gained an index (marking each so that the new indexes' keys are built),
// through the entry's walking index. 0, or -1 after its message.
int sfRewriteTableRecords(TableChange& entry, const std::string& tableName);
