/*
 * Constant tables that describe binary records field by field, so that generic code can walk and
 * print them without a reader written for each struct. A descriptor holds a name, the struct's
 * size, its field rows and, where needed, a variable tail; a row holds offset, width, sign, kind
 * and sometimes a pointer to the descriptor of the record it leads to. An action's layout is found
 * by its code through rcActionRow, and target pointers then lead on from record to record. Rows
 * for action chains name no target, since every node's own code picks its layout. A descriptor has
 * to be defined above the first table that takes its address, so leaf records come first and the
 * procedure header last.
 */
#include "devevoza/rcode/rcode_records.h"

#include <cstddef>
#include <type_traits>
#include <utility>

// A field row from the struct itself, so offsets and widths are never
// written twice.
#define KV_RC_FIELD(type, field, kind, ...)                                                     \
  RcField {                                                                                     \
    static_cast<uint8_t>(offsetof(type, field)), static_cast<uint8_t>(sizeof(type::field)),   \
        std::is_signed_v<std::remove_cvref_t<decltype(std::declval<type>().field)>>,           \
        RcFieldKind::kind, #field __VA_OPT__(, ) __VA_ARGS__                                    \
  }
// A flag field with bits that no writer sets.
#define KV_RC_FLAGS(type, field, unwritten)                                                    \
  RcField {                                                                                    \
    static_cast<uint8_t>(offsetof(type, field)), static_cast<uint8_t>(sizeof(type::field)),  \
        false, RcFieldKind::Flags, #field, nullptr, -1, unwritten                              \
  }
// The four rows that open an action's table; the struct must have a member called head with these
// fields or offsetof does not compile. Row names are the stringified argument, so they read
// "head.next" and "head.code" here, while kHeadFields, which describes a bare StatementHead,
// yields "next" and "code". Code that looks rows up by name has to accept both forms.
#define KV_RC_HEAD(type)                                  \
  KV_RC_FIELD(type, head.next, Link),                     \
      KV_RC_FIELD(type, head.code, Code),               \
      KV_RC_FIELD(type, head.flags, Flags),               \
      KV_RC_FIELD(type, head.lineTag, Number)

using K = RcFieldKind;

namespace {

// A record reached through a chain kind lists a Link row, as here; records that lie side by side
// in an array, such as FrameRow or InitialValueEntry, have none. This one is chained from
// RecordPhraseNode's aliasChain and BlockRecord's bufferScopes, so a changed row shows up in both
// places.
const RcField kBufferPairFields[] = {
    KV_RC_FIELD(BufferPairElement, next, Link),
    KV_RC_FIELD(BufferPairElement, tableId, Number),
    KV_RC_FIELD(BufferPairElement, number, Number),
};
// The size comes from sizeof and follows the struct by itself, but the rows do not: a member added
// to the struct stays undescribed until it gets a row in the table above.
const RcRecordDesc kBufferPairDesc{"BufferPair", sizeof(BufferPairElement), kBufferPairFields};

// The bracket block's key list and plan are read by the walk (their
// lengths come from the block and the plan's head).
const RcField kBracketFields[] = {
    KV_RC_FIELD(BracketBlock, reserved0, Reserved),
    KV_RC_FIELD(BracketBlock, keyRecordCount, Number),
    KV_RC_FIELD(BracketBlock, keyList, AcodeRecord),
    KV_RC_FIELD(BracketBlock, plan, AcodeRecord),
    KV_RC_FIELD(BracketBlock, reserved14, Reserved),
};
// The keyList and plan rows name no target, so following target pointers stops at this record. The
// tail kind is what tells the walk to go on into them, and it takes no count offset, unlike the
// tail of kByRecordDesc.
const RcRecordDesc kBracketDesc{"BracketBlock", sizeof(BracketBlock), kBracketFields, RcTail::BracketKeys};

const RcField kByRecordFields[] = {
    KV_RC_FIELD(ByRecordHead, reserved0, Reserved),
    KV_RC_FIELD(ByRecordHead, count, Number),
    KV_RC_FIELD(ByRecordHead, flags, Flags),
    KV_RC_FIELD(ByRecordHead, descending, Flags),
    KV_RC_FIELD(ByRecordHead, reserved6, Reserved),
};
// The last argument is the byte offset of the count field inside the fixed head, not the count
// itself. With a stored count of 3 the tail has three Ecode handles. The offset is narrowed to
// int8_t, so a count field has to lie within the first 128 bytes; a larger offset would turn
// negative, and -1 is the value KV_RC_FLAGS passes where a row has no count.
const RcRecordDesc kByRecordDesc{"ByRecord", sizeof(ByRecordHead), kByRecordFields, RcTail::EcodeHandles,
                                 static_cast<int8_t>(offsetof(ByRecordHead, count))};

// The members that sound like tables or code, such as itemTable, codeArea, having and aggregates,
// are plain Number rows. Nothing is followed from them through a target, so their contents depend
// on the tail kind in the descriptor below.
const RcField kSelectFields[] = {
    KV_RC_FIELD(SelectDescriptor, tag, Number),
    KV_RC_FIELD(SelectDescriptor, mark, Number),
    KV_RC_FIELD(SelectDescriptor, size, Number),
    KV_RC_FIELD(SelectDescriptor, itemCount, Number),
    KV_RC_FIELD(SelectDescriptor, itemTable, Number),
    KV_RC_FIELD(SelectDescriptor, codeWords, Number),
    KV_RC_FIELD(SelectDescriptor, codeArea, Number),
    KV_RC_FIELD(SelectDescriptor, groupCount, Number),
    KV_RC_FIELD(SelectDescriptor, having, Number),
    KV_RC_FIELD(SelectDescriptor, havingWords, Number),
    KV_RC_FIELD(SelectDescriptor, subquery, Number),
    KV_RC_FIELD(SelectDescriptor, aggregateCount, Number),
    KV_RC_FIELD(SelectDescriptor, aggregates, Number),
    KV_RC_FIELD(SelectDescriptor, aggregateBytes, Number),
    KV_RC_FIELD(SelectDescriptor, reserved28, Reserved),
    KV_RC_FIELD(SelectDescriptor, flags, Flags),
    KV_RC_FIELD(SelectDescriptor, owner, Number),
    KV_RC_FIELD(SelectDescriptor, reserved34, Reserved),
    KV_RC_FIELD(SelectDescriptor, reserved36, Reserved),
};
// No count offset is given, because the record has several counts (itemCount, groupCount,
// aggregateCount) and one offset could not stand for them. The descriptor is the target of
// selectList in both QueryRow and SqlCursorAction, so the tail has to suit both owners.
const RcRecordDesc kSelectDesc{"SelectDescriptor", sizeof(SelectDescriptor), kSelectFields, RcTail::SelectList};

// Frame rows: the frame segment and the layout are the user-interface
// side's, printed as numbers.
const RcField kFrameRowFields[] = {
    KV_RC_FIELD(FrameRow, blockDepth, Number),
    KV_RC_FIELD(FrameRow, blockId, Number),
    KV_RC_FIELD(FrameRow, layout, Flags),
    KV_RC_FIELD(FrameRow, reserved8, Reserved),
    KV_RC_FIELD(FrameRow, sharedName, Number),
    KV_RC_FIELD(FrameRow, fieldRows, Flags),
    KV_RC_FIELD(FrameRow, name, Text),
    KV_RC_FIELD(FrameRow, fieldRowsSize, Number),
    KV_RC_FIELD(FrameRow, reserved20, Reserved),
};
// Element of the header's frameTable array, whose length is in frameRows. Row i starts at i times
// this size, so the struct's size must match the stored rows exactly or every row after the first
// is read from the wrong place.
const RcRecordDesc kFrameRowDesc{"FrameRow", sizeof(FrameRow), kFrameRowFields};

const RcField kStreamRowFields[] = {
    KV_RC_FIELD(StreamRow, name, Text),
    KV_RC_FIELD(StreamRow, sharing, Number),
    KV_RC_FIELD(StreamRow, reserved3, Reserved),
};
// Element of the header's streamRows array, counted by streamCount. Rows have no link to each
// other and are found by position alone.
const RcRecordDesc kStreamRowDesc{"StreamRow", sizeof(StreamRow), kStreamRowFields};
// The slots row is a reference without a target: the table records that something is there but
// gives neither its layout nor its length.
const RcField kPercentFieldRowFields[] = {
    KV_RC_FIELD(PercentFieldRow, format, Text),
    KV_RC_FIELD(PercentFieldRow, slots, AcodeRecord),
};
// The one array in the procedure header that uses AcodeArray; the header's other arrays are
// IvArray. The kind must stay in step with where the rows are stored, since the same offset would
// lead to different bytes in the other area.
const RcRecordDesc kPercentFieldRowDesc{"PercentFieldRow", sizeof(PercentFieldRow), kPercentFieldRowFields};
const RcField kIndexRefRowFields[] = {
    KV_RC_FIELD(IndexRefRow, id, Number),
    KV_RC_FIELD(IndexRefRow, name, Text),
    KV_RC_FIELD(IndexRefRow, index, Number),
    KV_RC_FIELD(IndexRefRow, reserved6, Reserved),
};
// Element of indexRefRows in the header, counted by indexRefCount. FetchSpec has an indexRef field
// too, but as a plain Number, so the tables do not lead from a fetch to one of these rows.
const RcRecordDesc kIndexRefRowDesc{"IndexRefRow", sizeof(IndexRefRow), kIndexRefRowFields};

// Stands at the bracketBlock reference of a sort action, where the other fetch actions have a
// BracketBlock. The path from there is SortAction, SortBlock, ByRecord and then the Ecode handles
// in the ByRecord tail.
const RcField kSortBlockFields[] = {
    KV_RC_FIELD(SortBlock, reserved0, Reserved),
    KV_RC_FIELD(SortBlock, byRecord, AcodeRecord, &kByRecordDesc),
    KV_RC_FIELD(SortBlock, reserved12, Reserved),
};
const RcRecordDesc kSortBlockDesc{"SortBlock", sizeof(SortBlock), kSortBlockFields};

// The extension and hint rows are references without a target, so a walk can report them but gets
// no layout for what they lead to.
const RcField kQueryTuningFields[] = {
    KV_RC_FIELD(QueryTuningRecord, length, Number),
    KV_RC_FIELD(QueryTuningRecord, reserved2, Reserved),
    KV_RC_FIELD(QueryTuningRecord, options, Flags),
    KV_RC_FIELD(QueryTuningRecord, cacheSize, Number),
    KV_RC_FIELD(QueryTuningRecord, state, Flags),
    KV_RC_FIELD(QueryTuningRecord, debugKind, Number),
    KV_RC_FIELD(QueryTuningRecord, debugExtra, Flags),
    KV_RC_FIELD(QueryTuningRecord, cacheRows, Number),
    KV_RC_FIELD(QueryTuningRecord, extension, AcodeRecord),
    KV_RC_FIELD(QueryTuningRecord, hint, AcodeRecord),
};
// FetchSpec reaches this through tuningChain, yet that row's kind is AcodeRecord and no Link row
// is listed here, so it is described as one record and not as a list.
const RcRecordDesc kQueryTuningDesc{"QueryTuning", sizeof(QueryTuningRecord), kQueryTuningFields};

// A single reserved field and no tail, so the descriptor gives the record a name and a fixed size
// but offers the walk no values to read.
const RcField kKeyValueListFields[] = {KV_RC_FIELD(KeyValueList, reserved0, Reserved)};
const RcRecordDesc kKeyValueListDesc{"KeyValueList", sizeof(KeyValueList), kKeyValueListFields};

// The loop, FIND and companion node; the sort action names its sort block
// where the others name their bracket block.
#define KV_RC_FETCH_FIELDS(bracketTarget)                                   \
  KV_RC_HEAD(FetchSpec), KV_RC_FIELD(FetchSpec, keyCount, Number),          \
      KV_RC_FIELD(FetchSpec, lock, Number),                                 \
      KV_RC_FIELD(FetchSpec, errorMode, Number),                            \
      KV_RC_FIELD(FetchSpec, buffer, Number),                               \
      KV_RC_FIELD(FetchSpec, bracketBlock, AcodeRecord, bracketTarget),     \
      KV_RC_FIELD(FetchSpec, indexRef, Number),                             \
      KV_RC_FIELD(FetchSpec, recordPhraseSlot, Number),                     \
      KV_RC_FIELD(FetchSpec, queryBufferBase, Number),                      \
      KV_RC_FIELD(FetchSpec, keyValueCount, Number),                        \
      KV_RC_FIELD(FetchSpec, keyRecordCount, Number),                       \
      KV_RC_FIELD(FetchSpec, recidExpr, Ecode),                             \
      KV_RC_FIELD(FetchSpec, identifier, Number),                           \
      KV_RC_FIELD(FetchSpec, keyValueList, AcodeOrOne, &kKeyValueListDesc), \
      KV_RC_FIELD(FetchSpec, whereExpr, Ecode),                             \
      KV_RC_FIELD(FetchSpec, querySlot, Number),                            \
      KV_RC_FLAGS(FetchSpec, findFlags, 0x80),                             \
      KV_RC_FLAGS(FetchSpec, walkFlags, 0x20),                             \
      KV_RC_FIELD(FetchSpec, fieldUseList, AcodeRecord),                    \
      KV_RC_FIELD(FetchSpec, whereCount, Number),                           \
      KV_RC_FIELD(FetchSpec, reserved41, Reserved),                         \
      KV_RC_FIELD(FetchSpec, outerWhere, Ecode),                            \
      KV_RC_FIELD(FetchSpec, tuningChain, AcodeRecord, &kQueryTuningDesc),                \
      KV_RC_FIELD(FetchSpec, reserved46, Reserved),                         \
      KV_RC_FIELD(FetchSpec, runtimeCopy, Reserved)

// The macro argument becomes the target of the bracketBlock row. Two flag rows carry masks of bits
// that are not written: 0x80 is bit 7 of findFlags and 0x20 is bit 5 of walkFlags. A record with
// findFlags 0x81 therefore has one bit, 0x80, that this layout does not expect.
const RcField kFetchSpecFields[] = {KV_RC_FETCH_FIELDS(&kBracketDesc)};
// Shared by the companion, each, each-backward, direct-fetch, first, last and find-current
// actions, and also the target of bracketSpec in RecordPhraseNode. A row that should hold for one
// of these actions alone needs its own table, as the sort action has.
const RcRecordDesc kFetchSpecDesc{"FetchSpec", sizeof(FetchSpec), kFetchSpecFields};
// Same struct and offsets as kFetchSpecFields, with a different target for bracketBlock. If the
// sort action used the other table, the bytes of its SortBlock would be read as the key counts and
// references of a BracketBlock.
const RcField kSortActionFields[] = {KV_RC_FETCH_FIELDS(&kSortBlockDesc)};
// There is no struct of its own for the sort action, hence the size of FetchSpec. The separate
// name keeps the two layouts apart in output.
const RcRecordDesc kSortActionDesc{"SortAction", sizeof(FetchSpec), kSortActionFields};

// The fetchChain and collectChain rows lead to actions whose layouts are looked up by code, node
// by node, whereas bracketSpec has a fixed target and needs no lookup. The runtimeCopy row has the
// Reserved kind in spite of its name: its bytes are accounted for but not given a meaning.
const RcField kRecordPhraseFields[] = {
    KV_RC_FIELD(RecordPhraseNode, next, Link),
    KV_RC_FIELD(RecordPhraseNode, level, Number),
    KV_RC_FIELD(RecordPhraseNode, fetchChain, AcodeChain),
    // The companion (54) is read as the record's bracket data, never run.
    KV_RC_FIELD(RecordPhraseNode, bracketSpec, AcodeRecord, &kFetchSpecDesc),
    KV_RC_FIELD(RecordPhraseNode, collectChain, AcodeChain),
    KV_RC_FIELD(RecordPhraseNode, resultList, Number),
    KV_RC_FIELD(RecordPhraseNode, flags, Flags),
    KV_RC_FIELD(RecordPhraseNode, reserved13, Reserved),
    KV_RC_FIELD(RecordPhraseNode, aliasChain, AcodeRecordChain, &kBufferPairDesc),
    KV_RC_FIELD(RecordPhraseNode, name, Text),
    KV_RC_FIELD(RecordPhraseNode, runtimeCopy, Reserved),
    KV_RC_FIELD(RecordPhraseNode, reserved24, Reserved),
};
// Chained from recordPhrases in OpenQueryAction and from findList in BlockRecord. Its own chains
// lead back to actions, so a walk goes action, record phrase, action and has to cope with that
// nesting.
const RcRecordDesc kRecordPhraseDesc{"RecordPhraseNode", sizeof(RecordPhraseNode), kRecordPhraseFields};

// The five lists (tableIds, recordPhraseSlots, lockCodes, tables, fieldLists) are IvRecord rows
// with neither a target nor a count offset. Their lengths cannot be had from the row itself; code
// that reads them must get the length elsewhere.
const RcField kSortRecordFields[] = {
    KV_RC_FIELD(SortRecord, next, Link),
    KV_RC_FIELD(SortRecord, byCount, Number),
    KV_RC_FIELD(SortRecord, bufferCount, Number),
    KV_RC_FIELD(SortRecord, tableIds, IvRecord),
    KV_RC_FIELD(SortRecord, recordPhraseSlots, IvRecord),
    KV_RC_FIELD(SortRecord, lockCodes, IvRecord),
    KV_RC_FIELD(SortRecord, index, Number),
    KV_RC_FIELD(SortRecord, reserved14, Reserved),
    KV_RC_FIELD(SortRecord, flags, Flags),
    KV_RC_FIELD(SortRecord, reserved19, Reserved),
    KV_RC_FIELD(SortRecord, tables, IvRecord),
    KV_RC_FIELD(SortRecord, fieldLists, IvRecord),
    KV_RC_FIELD(SortRecord, reserved24, Reserved),
};
// Elements of the header's sortRecordChain. This is a different record from SortBlock, which hangs
// off the sort action and is reached through an Acode reference instead.
const RcRecordDesc kSortRecordDesc{"SortRecord", sizeof(SortRecord), kSortRecordFields};

const RcField kMemptrFields[] = {
    KV_RC_FIELD(MemptrVarRecord, next, Link),
    KV_RC_FIELD(MemptrVarRecord, name, Text),
    KV_RC_FIELD(MemptrVarRecord, position, Number),
    KV_RC_FIELD(MemptrVarRecord, sharingState, Number),
    KV_RC_FIELD(MemptrVarRecord, routineId, Number),
    KV_RC_FIELD(MemptrVarRecord, extent, Number),
};
// Two header chains, globalMemptrChain and memptrChain, use this one layout, so the chain a record
// was found in is what tells the two groups apart.
const RcRecordDesc kMemptrDesc{"MemptrVarRecord", sizeof(MemptrVarRecord), kMemptrFields};

// The initialValues row is a bare IvRecord here. The field of the same name in
// VariableRecordDescriptor and TableEntry is a counted array with kInitialValueDesc as target, so
// rows must not be copied from one table to another by name.
const RcField kSharedVarFields[] = {
    KV_RC_FIELD(SharedVarRecord, next, Link),
    KV_RC_FIELD(SharedVarRecord, name, Text),
    KV_RC_FIELD(SharedVarRecord, position, Number),
    KV_RC_FIELD(SharedVarRecord, extent, Number),
    KV_RC_FIELD(SharedVarRecord, initialValues, IvRecord),
    KV_RC_FIELD(SharedVarRecord, dataType, Number),
    KV_RC_FIELD(SharedVarRecord, noUndo, Number),
};
// Used for both globalSharedChain and sharedChain in the header; as with the memptr records, the
// group is given by the chain and not by a field name in the record.
const RcRecordDesc kSharedVarDesc{"SharedVarRecord", sizeof(SharedVarRecord), kSharedVarFields};

const RcField kInitialValueFields[] = {
    KV_RC_FIELD(InitialValueEntry, position, Number),
    KV_RC_FIELD(InitialValueEntry, arrayIndex, Number),
    KV_RC_FIELD(InitialValueEntry, text, Text),
    KV_RC_FIELD(InitialValueEntry, dataType, Number),
};
// Reached as an AcodeArray from VariableRecordDescriptor and as an IvArray from TableEntry. The
// element layout is the same in both, and the array's kind alone says where the elements are
// stored, so nothing in these rows may assume one of the two places.
const RcRecordDesc kInitialValueDesc{"InitialValue", sizeof(InitialValueEntry), kInitialValueFields};

// The initialValues row is written out in full, with width 2 and the unsigned mark given by hand.
// They do not follow the struct as the macro rows do and must be changed together with the member.
// The last value is the offset of initialValueCount from the start of this record: a stored count
// of 4 describes four InitialValue entries, and 0 describes an empty array.
const RcField kVariableRecordFields[] = {
    KV_RC_FIELD(VariableRecordDescriptor, reserved0, Reserved),
    KV_RC_FIELD(VariableRecordDescriptor, mark, Number),
    KV_RC_FIELD(VariableRecordDescriptor, flags, Flags),
    KV_RC_FIELD(VariableRecordDescriptor, minusOne, Number),
    KV_RC_FIELD(VariableRecordDescriptor, tableId, Number),
    KV_RC_FIELD(VariableRecordDescriptor, templateImage, AcodeRecord),
    KV_RC_FIELD(VariableRecordDescriptor, templateLength, Number),
    RcField{static_cast<uint8_t>(offsetof(VariableRecordDescriptor, initialValues)), 2, false,
            RcFieldKind::AcodeArray, "initialValues", &kInitialValueDesc,
            static_cast<int8_t>(offsetof(VariableRecordDescriptor, initialValueCount))},
    KV_RC_FIELD(VariableRecordDescriptor, initialValueCount, Number),
    KV_RC_FIELD(VariableRecordDescriptor, slots, IvRecord),
    KV_RC_FIELD(VariableRecordDescriptor, slotsBigEndian, IvRecord),
    KV_RC_FIELD(VariableRecordDescriptor, slotLength, Number),
    KV_RC_FIELD(VariableRecordDescriptor, valueCells, IvRecord),
    KV_RC_FIELD(VariableRecordDescriptor, imageLength, Number),
    KV_RC_FIELD(VariableRecordDescriptor, pairs, IvRecord),
};
// Target of two single references in the header, undoVarRecord and noUndoVarRecord. Neither is a
// chain, so there is one such record at most for each.
const RcRecordDesc kVariableRecordDesc{"VariableRecord", sizeof(VariableRecordDescriptor), kVariableRecordFields};

// The templateImage row is an IvRecord, while the field of that name in VariableRecordDescriptor
// is an AcodeRecord. Names repeat across these records but the storage does not, so the kind has
// to be checked per struct. The hand-written initialValues row follows the same rule as before:
// width 2, unsigned, length from initialValueCount.
const RcField kTableEntryFields[] = {
    KV_RC_FIELD(TableEntry, next, Link),
    KV_RC_FIELD(TableEntry, tableId, Number),
    KV_RC_FIELD(TableEntry, schemaName, Text),
    KV_RC_FIELD(TableEntry, dbRef, IvRecord),
    KV_RC_FIELD(TableEntry, sharedVar, IvRecord),
    KV_RC_FIELD(TableEntry, name, Text),
    KV_RC_FIELD(TableEntry, flags, Flags),
    KV_RC_FIELD(TableEntry, templateImage, IvRecord),
    KV_RC_FIELD(TableEntry, templateLength, Number),
    KV_RC_FIELD(TableEntry, indexes, IvRecord),
    KV_RC_FIELD(TableEntry, definitionName, Text),
    KV_RC_FIELD(TableEntry, definitionWord, Number),
    KV_RC_FIELD(TableEntry, crc, Flags),
    KV_RC_FIELD(TableEntry, fieldPositions, IvRecord),
    KV_RC_FIELD(TableEntry, fieldPositionCount, Number),
    KV_RC_FIELD(TableEntry, word32, Number),
    KV_RC_FIELD(TableEntry, label, Text),
    KV_RC_FIELD(TableEntry, stamp, Flags),
    KV_RC_FIELD(TableEntry, routineId, Number),
    KV_RC_FIELD(TableEntry, attributes, Flags),
    KV_RC_FIELD(TableEntry, kindBits, Flags),
    KV_RC_FIELD(TableEntry, word44, Number),
    KV_RC_FIELD(TableEntry, fieldDescriptions, IvRecord),
    RcField{static_cast<uint8_t>(offsetof(TableEntry, initialValues)), 2, false, RcFieldKind::IvArray,
            "initialValues", &kInitialValueDesc, static_cast<int8_t>(offsetof(TableEntry, initialValueCount))},
    KV_RC_FIELD(TableEntry, initialValueCount, Number),
    KV_RC_FIELD(TableEntry, fieldNames, IvRecord),
    KV_RC_FIELD(TableEntry, reserved54, Reserved),
};
// Elements of the header's tableChain. Several references in the record, such as indexes,
// fieldPositions and fieldNames, have no target, so a walk over target pointers ends here except
// for the initial values.
const RcRecordDesc kTableEntryDesc{"TableEntry", sizeof(TableEntry), kTableEntryFields};

// The openAction row uses the AcodeAction kind, not AcodeChain, so it stands for an action and not
// for a list to be run through. The condition and leftOperand rows are Ecode, while subquery and
// variable are printed as numbers.
const RcField kQueryRelationFields[] = {
    KV_RC_FIELD(QueryRelation, next, Link),
    KV_RC_FIELD(QueryRelation, openAction, AcodeAction),
    KV_RC_FIELD(QueryRelation, name, Text),
    KV_RC_FIELD(QueryRelation, listBits, Flags),
    KV_RC_FIELD(QueryRelation, reserved7, Reserved),
    KV_RC_FIELD(QueryRelation, condition, Ecode),
    KV_RC_FIELD(QueryRelation, subquery, Number),
    KV_RC_FIELD(QueryRelation, leftOperand, Ecode),
    KV_RC_FIELD(QueryRelation, variable, Number),
    KV_RC_FIELD(QueryRelation, comparison, Number),
    KV_RC_FIELD(QueryRelation, flags, Flags),
    KV_RC_FIELD(QueryRelation, reserved20, Reserved),
    KV_RC_FIELD(QueryRelation, reserved22, Reserved),
};
// These are chained through an AcodeRecordChain even though the QueryRow that owns the chain sits
// in an IvArray. A walk therefore changes storage area on the way down and cannot keep using the
// area of the record it came from.
const RcRecordDesc kQueryRelationDesc{"QueryRelation", sizeof(QueryRelation), kQueryRelationFields};

const RcField kQueryRowFields[] = {
    KV_RC_FIELD(QueryRow, query, Number),
    KV_RC_FIELD(QueryRow, name, Text),
    KV_RC_FIELD(QueryRow, flags, Flags),
    KV_RC_FIELD(QueryRow, bufferCount, Number),
    KV_RC_FIELD(QueryRow, tableIds, AcodeRecord),
    KV_RC_FIELD(QueryRow, cacheSize, Number),
    KV_RC_FIELD(QueryRow, relations, AcodeRecordChain, &kQueryRelationDesc),
    KV_RC_FIELD(QueryRow, selectList, AcodeRecord, &kSelectDesc),
    KV_RC_FIELD(QueryRow, fieldLists, AcodeRecord),
    KV_RC_FIELD(QueryRow, reserved16, Reserved),
};
// Element of the header's queryTable array, counted by queryCount. From a row the walk can go on
// to the relations and the select list; tableIds and fieldLists are untargeted references.
const RcRecordDesc kQueryRowDesc{"QueryRow", sizeof(QueryRow), kQueryRowFields};

// The variable row has no target because what it refers to differs from record to record, and a
// row can name one descriptor at most. Giving it one would misread the other cases.
const RcField kParamFields[] = {
    KV_RC_FIELD(ParamRecord, next, Link),
    KV_RC_FIELD(ParamRecord, kind, Number),
    KV_RC_FIELD(ParamRecord, mode, Flags),
    KV_RC_FIELD(ParamRecord, flag, Number),
    KV_RC_FIELD(ParamRecord, variable, IvRecord),  // a variable, buffer or temp-table
    KV_RC_FIELD(ParamRecord, dataType, Number),
    KV_RC_FIELD(ParamRecord, returnMark, Flags),
};
const RcRecordDesc kParamDesc{"ParamRecord", sizeof(ParamRecord), kParamFields};

// With InlineText the characters are part of the record, so the row's width is the room for the
// text and not the size of a reference. Widths are narrowed to uint8_t, so a member of 256 bytes
// or more would be recorded with a wrong width and no compile error.
const RcField kDbRefFields[] = {
    KV_RC_FIELD(DbRefEntry, next, Link),
    KV_RC_FIELD(DbRefEntry, id, Number),
    KV_RC_FIELD(DbRefEntry, reserved3, Reserved),
    KV_RC_FIELD(DbRefEntry, stamp, Flags),
    KV_RC_FIELD(DbRefEntry, reserved8, Reserved),
    KV_RC_FIELD(DbRefEntry, name, InlineText),
    KV_RC_FIELD(DbRefEntry, typeName, InlineText),
};
const RcRecordDesc kDbRefDesc{"DbRefEntry", sizeof(DbRefEntry), kDbRefFields};

const RcField kNameRecordFields[] = {
    KV_RC_FIELD(NameRecord, next, Link),
    KV_RC_FIELD(NameRecord, name, AcodeText),
    KV_RC_FIELD(NameRecord, second, AcodeText),
    KV_RC_FIELD(NameRecord, reserved6, Reserved),
};
// Target of nameRecordChain, the one record chain in the procedure header that uses
// AcodeRecordChain; the others are IvRecordChain.
const RcRecordDesc kNameRecordDesc{"NameRecord", sizeof(NameRecord), kNameRecordFields};

// ---- Actions ---------------------------------------------------------------

const RcField kHeadFields[] = {
    KV_RC_FIELD(StatementHead, next, Link),
    KV_RC_FIELD(StatementHead, code, Code),
    KV_RC_FIELD(StatementHead, flags, Flags),
    KV_RC_FIELD(StatementHead, lineTag, Number),
};

// A Block row names no target, here and for mainBlock in the header. The code that follows it has
// to supply the block descriptor itself, which is kRcBlockRecord.
const RcField kOpenBlockFields[] = {KV_RC_HEAD(OpenBlockAction),
                                    KV_RC_FIELD(OpenBlockAction, block, Block)};
const RcRecordDesc kOpenBlockDesc{"OpenBlock", sizeof(OpenBlockAction), kOpenBlockFields};

// The condition is an action chain like the two branches, not an Ecode row as the selector of a
// case is. A walk has to visit three chains per action, and each of them can contain further if
// actions.
const RcField kIfFields[] = {KV_RC_HEAD(IfAction), KV_RC_FIELD(IfAction, condition, AcodeChain),
                             KV_RC_FIELD(IfAction, thenChain, AcodeChain),
                             KV_RC_FIELD(IfAction, elseChain, AcodeChain)};
const RcRecordDesc kIfDesc{"If", sizeof(IfAction), kIfFields};

const RcField kCaseWhenFields[] = {
    KV_RC_FIELD(CaseWhenList, next, Link), KV_RC_FIELD(CaseWhenList, branch, AcodeChain),
    KV_RC_FIELD(CaseWhenList, count, Number), KV_RC_FIELD(CaseWhenList, reserved5, Reserved)};
// The tail's length comes from the count field, so one branch can serve several values: with a
// count of 2 there are two Ecode handles in the tail, both leading to the single branch chain in
// the fixed part.
const RcRecordDesc kCaseWhenDesc{"CaseWhen", sizeof(CaseWhenList), kCaseWhenFields, RcTail::EcodeHandles,
                                 static_cast<int8_t>(offsetof(CaseWhenList, count))};
// The when lists are records with a known layout, chained with kCaseWhenDesc as target, while
// otherwise is a chain of actions. The branches of the when lists are found one level down, inside
// each CaseWhenList.
const RcField kCaseFields[] = {KV_RC_HEAD(CaseAction), KV_RC_FIELD(CaseAction, selector, Ecode),
                               KV_RC_FIELD(CaseAction, whenLists, AcodeRecordChain, &kCaseWhenDesc),
                               KV_RC_FIELD(CaseAction, otherwise, AcodeChain)};
const RcRecordDesc kCaseDesc{"Case", sizeof(CaseAction), kCaseFields};

const RcField kMarkerFields[] = {
    KV_RC_HEAD(MarkerAction), KV_RC_FIELD(MarkerAction, reserved6, Reserved),
    KV_RC_FIELD(MarkerAction, value, Number), KV_RC_FIELD(MarkerAction, reserved10, Reserved)};
const RcRecordDesc kMarkerDesc{"Marker", sizeof(MarkerAction), kMarkerFields};

// OperandAction is described three times, because its operand means different things under
// different codes. Here it is an Ecode row; the buffer and table versions below print it as a
// number. The struct cannot tell them apart, so the choice rests entirely on kActionRows.
const RcField kExprOperandFields[] = {KV_RC_HEAD(OperandAction),
                                      KV_RC_FIELD(OperandAction, operand, Ecode)};
// Used for the store, expr, condition, expr-operand and expr-statement codes. Moving one of them
// to a numeric version would print the handle and no longer follow the expression.
const RcRecordDesc kExprOperandDesc{"ExprAction", sizeof(OperandAction), kExprOperandFields};
// The valueExpr, boxField and boxTitle rows are Ecode, and items is an action chain, so one
// message can lead into four separate pieces of code. The field details around them, such as
// fieldTable and fieldName, are numbers and lead nowhere by themselves.
const RcField kMessageFields[] = {
    KV_RC_HEAD(MessageAction), KV_RC_FIELD(MessageAction, items, AcodeChain),
    KV_RC_FIELD(MessageAction, fieldType, Number), KV_RC_FIELD(MessageAction, fieldDbRef, Number),
    KV_RC_FIELD(MessageAction, fieldFormat, Text), KV_RC_FIELD(MessageAction, valueExpr, Ecode),
    KV_RC_FIELD(MessageAction, fieldTable, Number), KV_RC_FIELD(MessageAction, fieldName, Number),
    KV_RC_FIELD(MessageAction, frameOption, Number), KV_RC_FIELD(MessageAction, boxType, Number),
    KV_RC_FIELD(MessageAction, buttons, Number), KV_RC_FIELD(MessageAction, boxField, Ecode),
    KV_RC_FIELD(MessageAction, boxTitle, Ecode)};
const RcRecordDesc kMessageDesc{"Message", sizeof(MessageAction), kMessageFields};
const RcField kBufferOperandFields[] = {KV_RC_HEAD(OperandAction),
                                        KV_RC_FIELD(OperandAction, operand, Number)};
// Serves the buffer and validate codes, which differ in their row name and not in layout.
const RcRecordDesc kBufferOperandDesc{"BufferAction", sizeof(OperandAction), kBufferOperandFields};

// Both targets are Number rows and not references, so a walk does not jump from an undo to the
// block it concerns. The value row is the one that leads into other code.
const RcField kUndoFields[] = {
    KV_RC_HEAD(UndoAction),
    KV_RC_FIELD(UndoAction, undoTarget, Number),
    KV_RC_FIELD(UndoAction, actionTarget, Number),
    KV_RC_FIELD(UndoAction, conditionCode, Number),
    KV_RC_FIELD(UndoAction, value, Ecode),
    KV_RC_FIELD(UndoAction, reserved14, Reserved),
};
const RcRecordDesc kUndoDesc{"Undo", sizeof(UndoAction), kUndoFields};

const RcField kUserCheckFields[] = {
    KV_RC_HEAD(UserCheckAction), KV_RC_FIELD(UserCheckAction, userText, AcodeText),
    KV_RC_FIELD(UserCheckAction, reserved8, Reserved),
    KV_RC_FIELD(UserCheckAction, databaseText, AcodeText)};
const RcRecordDesc kUserCheckDesc{"UserCheck", sizeof(UserCheckAction), kUserCheckFields};

const RcField kSqlRuntimeFields[] = {
    KV_RC_HEAD(SqlRuntimeAction), KV_RC_FIELD(SqlRuntimeAction, reserved6, Reserved),
    KV_RC_FIELD(SqlRuntimeAction, value, Number), KV_RC_FIELD(SqlRuntimeAction, id, Number)};
const RcRecordDesc kSqlRuntimeDesc{"SqlRuntime", sizeof(SqlRuntimeAction), kSqlRuntimeFields};

// In spite of its name, workTableName is an AcodeRecord without a target, whereas cursorName is
// Text. Output code must not expect a readable string from the former on the strength of this
// table.
const RcField kSqlCursorFields[] = {
    KV_RC_HEAD(SqlCursorAction),
    KV_RC_FIELD(SqlCursorAction, kind, Number),
    KV_RC_FIELD(SqlCursorAction, cursorName, Text),
    KV_RC_FIELD(SqlCursorAction, workTableName, AcodeRecord),
    KV_RC_FIELD(SqlCursorAction, selectList, AcodeRecord, &kSelectDesc),
    KV_RC_FIELD(SqlCursorAction, reserved14, Reserved),
};
const RcRecordDesc kSqlCursorDesc{"SqlCursor", sizeof(SqlCursorAction), kSqlCursorFields};

const RcField kInsertRowFields[] = {
    KV_RC_HEAD(InsertRowAction), KV_RC_FIELD(InsertRowAction, reserved6, Reserved),
    KV_RC_FIELD(InsertRowAction, query, Number), KV_RC_FIELD(InsertRowAction, workBuffer, Number)};
const RcRecordDesc kInsertRowDesc{"InsertRow", sizeof(InsertRowAction), kInsertRowFields};

// The variables row is an untargeted reference with no count offset, so neither the layout nor the
// number of entries can be read from the row.
const RcField kAdvanceQueryFields[] = {
    KV_RC_HEAD(AdvanceQueryAction), KV_RC_FIELD(AdvanceQueryAction, reserved6, Reserved),
    KV_RC_FIELD(AdvanceQueryAction, query, Number),
    KV_RC_FIELD(AdvanceQueryAction, variables, AcodeRecord)};
const RcRecordDesc kAdvanceQueryDesc{"AdvanceQuery", sizeof(AdvanceQueryAction), kAdvanceQueryFields};

// The dynamicOperands row is Reserved like reserved22: its bytes are covered but carry no
// described value. The operandList and conversions rows are references without count offsets, so
// operandCount is printed beside them but is not tied to them by the table.
const RcField kOpenQueryFields[] = {
    KV_RC_HEAD(OpenQueryAction),
    KV_RC_FIELD(OpenQueryAction, query, Number),
    KV_RC_FIELD(OpenQueryAction, recordPhrases, AcodeRecordChain, &kRecordPhraseDesc),
    KV_RC_FIELD(OpenQueryAction, flags, Flags),
    KV_RC_FIELD(OpenQueryAction, sortComponents, Number),
    KV_RC_FIELD(OpenQueryAction, operandCount, Number),
    KV_RC_FIELD(OpenQueryAction, operandList, AcodeRecord),
    KV_RC_FIELD(OpenQueryAction, valueArraySize, Number),
    KV_RC_FIELD(OpenQueryAction, maxRows, Ecode),
    KV_RC_FIELD(OpenQueryAction, conversions, AcodeRecord),
    KV_RC_FIELD(OpenQueryAction, reserved22, Reserved),
    KV_RC_FIELD(OpenQueryAction, dynamicOperands, Reserved),
};
const RcRecordDesc kOpenQueryDesc{"OpenQuery", sizeof(OpenQueryAction), kOpenQueryFields};

const RcField kCloseQueryFields[] = {KV_RC_HEAD(CloseQueryAction),
                                     KV_RC_FIELD(CloseQueryAction, query, Number),
                                     KV_RC_FIELD(CloseQueryAction, reserved8, Reserved)};
const RcRecordDesc kCloseQueryDesc{"CloseQuery", sizeof(CloseQueryAction), kCloseQueryFields};

// The mask 0xFC covers bits 2 to 7, which are not written and leave bits 0 and 1 in use. Flag
// values 0x01, 0x02 and 0x03 fit; 0x05 does not, since its 0x04 bit falls under the mask. The
// firstOpen and workOpen rows are AcodeAction, while unionChain is a full action chain.
const RcField kSqlStatementFields[] = {
    KV_RC_HEAD(SqlStatementAction),
    KV_RC_FLAGS(SqlStatementAction, flags, 0xFC),
    KV_RC_FIELD(SqlStatementAction, reserved7, Reserved),
    KV_RC_FIELD(SqlStatementAction, firstOpen, AcodeAction),
    KV_RC_FIELD(SqlStatementAction, firstQuery, Number),
    KV_RC_FIELD(SqlStatementAction, workBuffer, Number),
    KV_RC_FIELD(SqlStatementAction, workOpen, AcodeAction),
    KV_RC_FIELD(SqlStatementAction, workQuery, Number),
    KV_RC_FIELD(SqlStatementAction, rowQuery, Number),
    KV_RC_FIELD(SqlStatementAction, unionChain, AcodeChain),
    KV_RC_FIELD(SqlStatementAction, reserved22, Reserved),
    KV_RC_FIELD(SqlStatementAction, blockId, Number),
    KV_RC_FIELD(SqlStatementAction, reserved28, Reserved),
};
const RcRecordDesc kSqlStatementDesc{"SqlStatement", sizeof(SqlStatementAction), kSqlStatementFields};

// Both validation and message are Ecode rows, so a walk that looks for expressions has to follow
// two handles in a delete; the buffer between them is a number.
const RcField kDeleteFields[] = {
    KV_RC_HEAD(DeleteAction), KV_RC_FIELD(DeleteAction, validation, Ecode),
    KV_RC_FIELD(DeleteAction, buffer, Number), KV_RC_FIELD(DeleteAction, message, Ecode)};
const RcRecordDesc kDeleteDesc{"Delete", sizeof(DeleteAction), kDeleteFields};

// The subscript row is shown as raw flags because its meaning depends on another field, and a row
// has one fixed kind. Marking it Ecode would make the walk follow a handle that in some items is
// not one.
const RcField kAssignmentItemFields[] = {
    KV_RC_FIELD(AssignmentItem, value, Ecode),
    KV_RC_FIELD(AssignmentItem, flags, Flags),
    KV_RC_FIELD(AssignmentItem, frameField, Number),
    KV_RC_FIELD(AssignmentItem, dataType, Number),
    KV_RC_FIELD(AssignmentItem, decimals, Number),
    KV_RC_FIELD(AssignmentItem, tableId, Number),
    KV_RC_FIELD(AssignmentItem, reference, Number),
    KV_RC_FIELD(AssignmentItem, subscript, Flags),  // Ecode or a view text, by flag
    KV_RC_FIELD(AssignmentItem, special, Number),
    KV_RC_FIELD(AssignmentItem, position, Number),
    KV_RC_FIELD(AssignmentItem, reserved18, Reserved),
};
const RcRecordDesc kAssignmentItemDesc{"AssignmentItem", sizeof(AssignmentItem), kAssignmentItemFields};

// The items row uses ItemList with a target but no count offset, and AssignmentItem has no Link
// row. The end of the list is thus not given by these tables; it has to be part of how ItemList is
// read.
const RcField kIoFields[] = {
    KV_RC_HEAD(IoAction),
    KV_RC_FIELD(IoAction, items, ItemList, &kAssignmentItemDesc),
    KV_RC_FIELD(IoAction, frame, Number),
    KV_RC_FIELD(IoAction, stream, Number),
    KV_RC_FIELD(IoAction, options, Flags),
    KV_RC_FIELD(IoAction, extra12, Flags),  // by statement kind: bytes or an Ecode handle
    KV_RC_FIELD(IoAction, extra14, Flags),
    KV_RC_FIELD(IoAction, frameOption, Number),
    KV_RC_FIELD(IoAction, delimiter, Number),
    KV_RC_FIELD(IoAction, reserved19, Reserved),
};
// Shared by the assign-hash, assign-dollar, assign-u and assign-v codes. Because extra12 and
// extra14 depend on the statement kind, a walk that wants more than raw bits from them must keep
// the action code at hand.
const RcRecordDesc kIoDesc{"IoAction", sizeof(IoAction), kIoFields};

const RcField kPrivilegeFields[] = {
    KV_RC_HEAD(PrivilegeAction), KV_RC_FIELD(PrivilegeAction, privileges, Flags),
    KV_RC_FIELD(PrivilegeAction, table, AcodeText), KV_RC_FIELD(PrivilegeAction, grantee, AcodeText),
    KV_RC_FIELD(PrivilegeAction, columns, AcodeText)};
const RcRecordDesc kPrivilegeDesc{"Privilege", sizeof(PrivilegeAction), kPrivilegeFields};
const RcField kNameCheckFields[] = {
    KV_RC_HEAD(NameCheckAction), KV_RC_FIELD(NameCheckAction, name, AcodeText),
    KV_RC_FIELD(NameCheckAction, table, Number), KV_RC_FIELD(NameCheckAction, index, Number),
    KV_RC_FIELD(NameCheckAction, reserved12, Reserved)};
const RcRecordDesc kNameCheckDesc{"NameCheck", sizeof(NameCheckAction), kNameCheckFields};
// The name is AcodeText here but plain Text in AliasAction below, and cursorName in
// SqlCursorAction is Text as well. The kinds are not interchangeable, even for fields that look
// alike.
const RcField kCursorFields[] = {
    KV_RC_HEAD(CursorAction), KV_RC_FIELD(CursorAction, name, AcodeText),
    KV_RC_FIELD(CursorAction, operation, Number), KV_RC_FIELD(CursorAction, reserved10, Reserved)};
const RcRecordDesc kCursorDesc{"Cursor", sizeof(CursorAction), kCursorFields};
const RcField kAliasFields[] = {
    KV_RC_HEAD(AliasAction), KV_RC_FIELD(AliasAction, name, Text),
    KV_RC_FIELD(AliasAction, reserved8, Reserved), KV_RC_FIELD(AliasAction, database, Text)};
// One layout for both create-alias and delete-alias; the database row is described in either case,
// whatever the action makes of it.
const RcRecordDesc kAliasDesc{"Alias", sizeof(AliasAction), kAliasFields};
// Row for row the same as kBufferOperandFields. What differs is the record name in the descriptor
// below, which lets output tell a table number from a buffer number.
const RcField kTableOperandFields[] = {KV_RC_HEAD(OperandAction),
                                       KV_RC_FIELD(OperandAction, operand, Number)};
const RcRecordDesc kTableOperandDesc{"TableAction", sizeof(OperandAction), kTableOperandFields};

// Layout of the part that actions have in common. It is what remains readable when the code of an
// action has no row of its own, and it is copied to kRcStatementHead below.
const RcRecordDesc kStatementHeadDesc{"Action", sizeof(StatementHead), kHeadFields};

// Maps an action code to a printable name and a layout. Many codes share a descriptor, so the name
// is what tells each from each-backward in output. The order of rows has no effect while codes are
// distinct; if one were repeated, the upper row would win and the lower one would never be found.
const RcActionRow kActionRows[] = {
    {kActIf, "if", &kIfDesc},
    {kActOpenBlock, "open-block", &kOpenBlockDesc},
    {kActCase, "case", &kCaseDesc},
    {kActGrant, "privilege", &kPrivilegeDesc},
    {kActUserCheck, "user-check", &kUserCheckDesc},
    {kActNameCheck, "name-check", &kNameCheckDesc},
    {kActCursor, "cursor", &kCursorDesc},
    {kActCreateAlias, "create-alias", &kAliasDesc},
    {kActDeleteAlias, "delete-alias", &kAliasDesc},
    {kActAssignHash, "assign-hash", &kIoDesc},
    {kActAssignDollar, "assign-dollar", &kIoDesc},
    {kActMarker, "marker", &kMarkerDesc},
    {kActMessage, "message", &kMessageDesc},
    {kActStore, "store", &kExprOperandDesc},
    {kActExpr, "expr", &kExprOperandDesc},
    {kActCondition, "condition", &kExprOperandDesc},
    {kActExprOperand, "expr-operand", &kExprOperandDesc},
    {kActCompanion, "companion", &kFetchSpecDesc},
    {kActEachLoop, "each", &kFetchSpecDesc},
    {kActBuffer, "buffer", &kBufferOperandDesc},
    {kActDirectFetch, "direct-fetch", &kFetchSpecDesc},
    {kActValidate, "validate", &kBufferOperandDesc},
    {kActEachBackward, "each-backward", &kFetchSpecDesc},
    {kActCreate, "create", &kTableOperandDesc},
    {kActDelete, "delete", &kDeleteDesc},
    {kActFirst, "first", &kFetchSpecDesc},
    {kActLast, "last", &kFetchSpecDesc},
    {kActFindCurrent, "find-current", &kFetchSpecDesc},
    {kActSort, "sort", &kSortActionDesc},
    {kActUndo, "undo", &kUndoDesc},
    {kActAssignU, "assign-u", &kIoDesc},
    {kActAssignV, "assign-v", &kIoDesc},
    {kActOpenQuery, "open-query", &kOpenQueryDesc},
    {kActCloseQuery, "close-query", &kCloseQueryDesc},
    {kActSqlRuntime, "sql-runtime", &kSqlRuntimeDesc},
    {kActSqlCursor, "sql-cursor", &kSqlCursorDesc},
    {kActInsertRow, "insert-row", &kInsertRowDesc},
    {kActAdvanceQuery, "advance-query", &kAdvanceQueryDesc},
    {kActSqlStatement, "sql-statement", &kSqlStatementDesc},
    {kActExprStatement, "expr-statement", &kExprOperandDesc},
};
// Returned for a code without a row. Its descriptor covers the common head, so the next link can
// still be followed and a chain goes on past an unknown action. Its code field is 0 and not the
// code that was asked for, so callers that report the code must take it from the action.
const RcActionRow kUndescribedAction{0, "action", &kStatementHeadDesc};

}  // namespace

// A copy that gives the head layout a name outside the unnamed namespace. It has to stay below
// kStatementHeadDesc, since it is initialised from that object's value.
const RcRecordDesc kRcStatementHead = kStatementHeadDesc;

const RcField kKeyRecordFields[] = {
    KV_RC_FIELD(KeyRecordHead, dbRef, Number),
    KV_RC_FIELD(KeyRecordHead, components, Number),
    KV_RC_FIELD(KeyRecordHead, flags, Flags),
    KV_RC_FIELD(KeyRecordHead, descending, Flags),
    KV_RC_FIELD(KeyRecordHead, caseSensitive, Flags),
};
// The components field gives the length of the KeyValues tail in the same way as count does for
// kByRecordDesc, by its offset in the head. No field row above has this descriptor as target; it
// is used by name.
const RcRecordDesc kRcKeyRecord{"KeyRecord", sizeof(KeyRecordHead), kKeyRecordFields, RcTail::KeyValues,
                                static_cast<int8_t>(offsetof(KeyRecordHead, components))};

const RcField kAggregateFields[] = {
    KV_RC_FIELD(AggregateEntry, kind, Number),
    KV_RC_FIELD(AggregateEntry, reserved1, Reserved),
    KV_RC_FIELD(AggregateEntry, variable, Number),
    KV_RC_FIELD(AggregateEntry, dataType, Number),
    KV_RC_FIELD(AggregateEntry, codeLength, Number),
    KV_RC_FIELD(AggregateEntry, code, Number),
};
// The aggregates row of SelectDescriptor is a Number with no target, so target pointers do not
// lead here. Code that reads the entries names this descriptor directly and takes the number of
// entries from the select record.
const RcRecordDesc kRcAggregateEntry{"AggregateEntry", sizeof(AggregateEntry), kAggregateFields};

// Most of a block's code hangs off this record as separate action chains, one for each occasion,
// next to two record chains, findList and bufferScopes. A walk that leaves out one chain misses
// the actions in it, since no other row leads there. The mask 0xC9 marks bits 0, 3, 6 and 7 of
// optionFlags as not written; the remaining bits add up to 0x36, so a value of 0x06 fits and 0x08
// does not.
const RcField kBlockRecordFields[] = {
    KV_RC_FIELD(BlockRecord, blockId, Number),
    KV_RC_FIELD(BlockRecord, depth, Number),
    KV_RC_FIELD(BlockRecord, initChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, findList, AcodeRecordChain, &kRecordPhraseDesc),
    KV_RC_FIELD(BlockRecord, iterChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, bodyChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, endChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, releaseChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, endkeyChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, errorChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, iterReleaseChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, lowBound, Number),
    KV_RC_FIELD(BlockRecord, highBound, Number),
    KV_RC_FIELD(BlockRecord, bufferScopes, AcodeRecordChain, &kBufferPairDesc),
    KV_RC_FIELD(BlockRecord, reserved28, Reserved),
    KV_RC_FIELD(BlockRecord, singlePass, Number),
    KV_RC_FIELD(BlockRecord, transaction, Number),
    KV_RC_FIELD(BlockRecord, undoable, Number),
    KV_RC_FLAGS(BlockRecord, optionFlags, 0xC9),
    KV_RC_FIELD(BlockRecord, reserved33, Reserved),
    KV_RC_FIELD(BlockRecord, lastOfVar, Number),
    KV_RC_FIELD(BlockRecord, firstOfVar, Number),
    KV_RC_FIELD(BlockRecord, groupLevelExpr, Ecode),
    KV_RC_FIELD(BlockRecord, startLine, Number),
    KV_RC_FIELD(BlockRecord, endLine, Number),
    KV_RC_FIELD(BlockRecord, stopChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, lastNestedId, Number),
    KV_RC_FIELD(BlockRecord, quitChain, AcodeChain),
    KV_RC_FIELD(BlockRecord, reserved50, Reserved),
    KV_RC_FIELD(BlockRecord, reserved52, Reserved),
    KV_RC_FIELD(BlockRecord, reserved56, Reserved),
};
// Used for what the Block rows refer to: the header's mainBlock and the block of an open-block
// action. Nested blocks are therefore found by walking the chains until an open-block turns up.
const RcRecordDesc kRcBlockRecord{"BlockRecord", sizeof(BlockRecord), kBlockRecordFields};

// The counted arrays are written out by hand, each with width 2 and the offset of its count field.
// The count may stand before the array, as indexRefCount does, or after it, as frameRows does,
// because it is found by offset and not by row order. The sharedFrameChain row is a record chain
// without a target, so its elements have no layout here, and tempTableCount and tempTableCount2
// are separate fields.
const RcField kProcedureHeaderFields[] = {
    KV_RC_FIELD(ProcedureHeader, tableChain, IvRecordChain, &kTableEntryDesc),
    KV_RC_FIELD(ProcedureHeader, tableCount, Number),
    RcField{static_cast<uint8_t>(offsetof(ProcedureHeader, frameTable)), 2, false, K::IvArray, "frameTable",
            &kFrameRowDesc, static_cast<int8_t>(offsetof(ProcedureHeader, frameRows))},
    KV_RC_FIELD(ProcedureHeader, frameRows, Number),
    KV_RC_FIELD(ProcedureHeader, globalSharedChain, IvRecordChain, &kSharedVarDesc),
    KV_RC_FIELD(ProcedureHeader, recordPhraseCount, Number),
    KV_RC_FIELD(ProcedureHeader, sortRecordChain, IvRecordChain, &kSortRecordDesc),
    KV_RC_FIELD(ProcedureHeader, sharedChain, IvRecordChain, &kSharedVarDesc),
    KV_RC_FIELD(ProcedureHeader, mainBlock, Block),
    RcField{static_cast<uint8_t>(offsetof(ProcedureHeader, streamRows)), 2, false, K::IvArray, "streamRows",
            &kStreamRowDesc, static_cast<int8_t>(offsetof(ProcedureHeader, streamCount))},
    KV_RC_FIELD(ProcedureHeader, streamCount, Number),
    KV_RC_FIELD(ProcedureHeader, reserved22, Reserved),
    KV_RC_FIELD(ProcedureHeader, tempTableCount, Number),
    KV_RC_FIELD(ProcedureHeader, sharedFrameChain, IvRecordChain),
    KV_RC_FIELD(ProcedureHeader, sharedFrameCount, Number),
    RcField{static_cast<uint8_t>(offsetof(ProcedureHeader, percentFieldRows)), 2, false, K::AcodeArray, "percentFieldRows",
            &kPercentFieldRowDesc, static_cast<int8_t>(offsetof(ProcedureHeader, percentFieldCount))},
    KV_RC_FIELD(ProcedureHeader, dbRefChain, IvRecordChain, &kDbRefDesc),
    KV_RC_FIELD(ProcedureHeader, reserved34, Reserved),
    KV_RC_FIELD(ProcedureHeader, indexRefCount, Number),
    KV_RC_FIELD(ProcedureHeader, globalMemptrChain, IvRecordChain, &kMemptrDesc),
    KV_RC_FIELD(ProcedureHeader, dataBlockSize, Number),
    KV_RC_FIELD(ProcedureHeader, dataBlock, AcodeRecord),
    KV_RC_FIELD(ProcedureHeader, paramChain, IvRecordChain, &kParamDesc),
    KV_RC_FIELD(ProcedureHeader, reserved46, Reserved),
    KV_RC_FIELD(ProcedureHeader, dbRefCounter, Number),
    KV_RC_FIELD(ProcedureHeader, defineFlags, Flags),
    KV_RC_FIELD(ProcedureHeader, contextWord50, Number),
    KV_RC_FIELD(ProcedureHeader, memptrChain, IvRecordChain, &kMemptrDesc),
    KV_RC_FIELD(ProcedureHeader, sharedObjectRows, Number),
    KV_RC_FIELD(ProcedureHeader, sharedObjectTable, IvRecord),
    KV_RC_FIELD(ProcedureHeader, queryCount, Number),
    RcField{static_cast<uint8_t>(offsetof(ProcedureHeader, queryTable)), 2, false, K::IvArray, "queryTable",
            &kQueryRowDesc, static_cast<int8_t>(offsetof(ProcedureHeader, queryCount))},
    KV_RC_FIELD(ProcedureHeader, undoVarRecord, IvRecord, &kVariableRecordDesc),
    KV_RC_FIELD(ProcedureHeader, undoVarId, Number),
    KV_RC_FIELD(ProcedureHeader, noUndoVarRecord, IvRecord, &kVariableRecordDesc),
    KV_RC_FIELD(ProcedureHeader, noUndoVarId, Number),
    KV_RC_FIELD(ProcedureHeader, reserved70, Reserved),
    KV_RC_FIELD(ProcedureHeader, tempTableCount2, Number),
    KV_RC_FIELD(ProcedureHeader, percentFieldCount, Number),
    KV_RC_FIELD(ProcedureHeader, reserved76, Reserved),
    KV_RC_FIELD(ProcedureHeader, contextWord78, Number),
    RcField{static_cast<uint8_t>(offsetof(ProcedureHeader, indexRefRows)), 2, false, K::IvArray, "indexRefRows",
            &kIndexRefRowDesc, static_cast<int8_t>(offsetof(ProcedureHeader, indexRefCount))},
    KV_RC_FIELD(ProcedureHeader, codePage, Number),
    KV_RC_FIELD(ProcedureHeader, reserved83, Reserved),
    KV_RC_FIELD(ProcedureHeader, nameListCount, Number),
    KV_RC_FIELD(ProcedureHeader, nameList, IvRecord),
    KV_RC_FIELD(ProcedureHeader, nameRecordChain, AcodeRecordChain, &kNameRecordDesc),
    KV_RC_FIELD(ProcedureHeader, reserved90, Reserved),
    KV_RC_FIELD(ProcedureHeader, undefinedText, IvRecord),
};
// The starting record for a whole procedure: target pointers lead from it to the tables,
// variables, parameters, queries and frames, and mainBlock leads to the code. Its count offsets
// must stay below 128 to fit int8_t and its field offsets below 256 to fit uint8_t; the casts
// would hide an overflow if the struct grew past that.
const RcRecordDesc kRcProcedureHeader{"ProcedureHeader", sizeof(ProcedureHeader),
                                      kProcedureHeaderFields};

// Finds the name and layout for an action code and never fails: there is a row to return for any
// int. The reference is to a constant with static lifetime, so callers may keep it.
const RcActionRow& rcActionRow(int code) {
  // A linear search that stops at the first match. For kActSort it passes the rows above and
  // returns the "sort" row, whose descriptor sends bracketBlock to a SortBlock instead of a
  // BracketBlock.
  for (const RcActionRow& row : kActionRows)
    if (row.code == code) return row;
  // A caller that must tell known codes from unknown ones can compare the returned row's code with
  // the one it passed in; for a nonzero code without a row they differ, because this row holds 0.
  return kUndescribedAction;
}
