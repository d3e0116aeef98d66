// The hand-built procedures the disassembler's goldens and the checker's
// planted faults start from, each as the compiler is to write it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rcode_builder.h"

// The procedure block every procedure has; its handle goes to header 16.
inline SegHandle addProcedureBlock(ImageBuilder& b, SegHandle body, int16_t lastNestedId) {
  BlockRecord main = blockRecord(0, 0, lastNestedId);
  main.undoable = 1;
  main.bodyChain = body;
  SegHandle handle = b.acodeAdd(main);
  ProcedureHeader h = b.header();
  h.mainBlock = handle;
  b.setHeader(h);
  return handle;
}

inline SegHandle addTable(ImageBuilder& b, int16_t id, const char* name) {
  TableEntry table{};
  table.tableId = id;
  table.name = b.textAdd(name);
  table.schemaName = table.name;
  return b.ivAdd(table);
}

inline ImageBuilder emptyProcedure() {
  ImageBuilder b;
  addProcedureBlock(b, 0, 0);
  return b;
}

// NEW GLOBAL SHARED VARIABLE gm AS MEMPTR, DEFINE VARIABLE m AS MEMPTR and
// DEFINE VARIABLE c AS CHARACTER INITIAL "abc" NO-UNDO.
inline ImageBuilder memptrProcedure() {
  ImageBuilder b;
  MemptrVarRecord global{0, b.textAdd("gm"), 1, 3, 0, 0};
  MemptrVarRecord plain{0, b.textAdd("m"), 2, 0, 0, 0};
  ProcedureHeader h = b.header();
  h.globalMemptrChain = b.ivAdd(global);
  h.memptrChain = b.ivAdd(plain);
  // The NO-UNDO variables' record (MEMPTR is always NO-UNDO) with one
  // initial value.
  VariableRecordDescriptor noUndo{};
  noUndo.mark = kVariableRecordMark;
  noUndo.flags = 2;
  noUndo.minusOne = -1;
  noUndo.tableId = 1;
  noUndo.initialValues = b.acodeAdd(InitialValueEntry{3, 0, b.textAdd("abc"), 1});
  noUndo.initialValueCount = 1;
  h.noUndoVarRecord = b.ivAdd(noUndo);
  h.noUndoVarId = 1;
  b.setHeader(h);
  addProcedureBlock(b, 0, 0);
  return b;
}

// A nested block (open-block action and its BlockRecord).
inline SegHandle addNestedBlock(ImageBuilder& b, const BlockRecord& block) {
  auto open = action<OpenBlockAction>(kActOpenBlock);
  open.block = b.acodeAdd(block);
  return b.acodeAdd(open);
}

// FOR EACH customer BY name: no index serves the BY, so a sort record
// (chain at header 12, counted by the record-phrase count at 10) and a
// sort action whose BY record names the expression.
inline ImageBuilder forEachByProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  h.recordPhraseCount = 1;
  SortRecord sort{};
  sort.byCount = 1;
  sort.bufferCount = 1;
  sort.index = 1;
  sort.flags = 4;
  h.sortRecordChain = b.ivAdd(sort);
  b.setHeader(h);

  auto each = action<FetchSpec>(kActEachLoop);
  each.head.lineTag = -1;
  each.lock = 4;
  each.errorMode = 2;
  each.buffer = 0;
  each.indexRef = -1;
  each.recordPhraseSlot = 1;
  each.identifier = 1;
  SegHandle eachHandle = b.acodeAdd(each);

  std::vector<uint8_t> by = cellField(0, 3, 1);  // customer.name
  SegHandle byExpr = b.ecodeAdd(by);
  ByRecordHead byHead{};
  byHead.count = 1;
  std::vector<uint8_t> byBytes(sizeof byHead + 4, 0);
  std::memcpy(byBytes.data(), &byHead, sizeof byHead);
  std::memcpy(byBytes.data() + sizeof byHead, &byExpr, 2);
  SegHandle byRecord = rcMakeHandle(0, ImageBuilder::append(b.acode, byBytes.data(), byBytes.size()));
  SortBlock sortBlock{};
  sortBlock.byRecord = byRecord;
  auto sortAction = action<FetchSpec>(kActSort);
  sortAction.bracketBlock = b.acodeAdd(sortBlock);
  sortAction.keyValueCount = 0;
  sortAction.buffer = 1;  // sort-record index
  sortAction.recordPhraseSlot = -1;
  sortAction.querySlot = 0;
  SegHandle sortHandle = b.acodeAdd(sortAction);

  RecordPhraseNode node{};
  node.level = 1;
  node.fetchChain = b.acodeChain({eachHandle, sortHandle});
  node.bracketSpec = eachHandle;
  node.resultList = 0;
  node.flags = 1;
  BlockRecord loop = blockRecord(1, 1, 1);
  loop.singlePass = 0;
  loop.undoable = 1;
  loop.optionFlags = kBlockNextAllowed;
  loop.findList = b.acodeAdd(node);
  SegHandle open = addNestedBlock(b, loop);
  addProcedureBlock(b, open, 1);
  return b;
}

// DO: FIND FIRST customer USE-INDEX name. FIND NEXT customer USE-INDEX
// name. END: one buffer-scope element {table 0, index 2} at BlockRecord+26.
inline ImageBuilder findFirstNextProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  h.indexRefCount = 1;
  h.indexRefRows = b.ivAdd(IndexRefRow{1, b.textAdd("name"), 2, 0});
  b.setHeader(h);
  auto first = action<FetchSpec>(kActFirst);
  first.lock = 4;
  first.indexRef = 1;
  first.recordPhraseSlot = -1;
  first.identifier = 1;
  auto next = first;
  next.head.code = kActEachLoop;
  next.identifier = 2;
  SegHandle body = b.acodeChain({b.acodeAdd(first), b.acodeAdd(next)});
  BlockRecord doBlock = blockRecord(1, 1, 1);
  doBlock.bodyChain = body;
  doBlock.bufferScopes = b.acodeAdd(BufferPairElement{0, 0, 2});
  addProcedureBlock(b, addNestedBlock(b, doBlock), 1);
  return b;
}

// FOR EACH customer WHERE cust-num = 5: a key bracket (bracket block, plan,
// key list) and the WHERE code.
inline ImageBuilder forEachBracketProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  h.recordPhraseCount = 1;
  b.setHeader(h);
  const uint8_t plan[] = {12, 0, 0, 0, 0x80, 0, 0, 0, 2, 0, 3, 0};  // one candidate, keys 2 and 3
  SegHandle planHandle = rcMakeHandle(0, ImageBuilder::append(b.acode, plan, sizeof plan));
  // Low and high key records of the candidate: one bracketed component
  // whose value is the constant 5 (both bounds the same for equality).
  SegHandle keyValue = b.ecodeAdd(cellInteger(5));
  auto keyRecord = [&](uint8_t flags) {
    KeyRecordHead key{1, 2, flags, 0, 0};
    std::vector<uint8_t> bytes(sizeof key + 2, 0);
    std::memcpy(bytes.data(), &key, sizeof key);
    std::memcpy(bytes.data() + sizeof key, &keyValue, 2);
    return rcMakeHandle(0, ImageBuilder::append(b.acode, bytes.data(), bytes.size()));
  };
  const KeyListEntry keyList[] = {{0, 0}, {2, keyRecord(1)}, {3, keyRecord(2)}};  // head, then the entries
  SegHandle keyListHandle = rcMakeHandle(0, ImageBuilder::append(b.acode, keyList, sizeof keyList));
  BracketBlock bracket{};
  bracket.keyRecordCount = 2;
  bracket.keyList = keyListHandle;
  bracket.plan = planHandle;
  SegHandle where = b.ecodeAdd(cellOp(3, 0, {cellField(0, 2, 4), cellInteger(5)}));  // cust-num = 5
  KeyValueEntry key{1, keyValue};
  std::vector<uint8_t> keyValues(4, 0);
  keyValues.insert(keyValues.end(), reinterpret_cast<uint8_t*>(&key), reinterpret_cast<uint8_t*>(&key) + 4);
  SegHandle keyValueList = rcMakeHandle(0, ImageBuilder::append(b.acode, keyValues.data(), keyValues.size()));
  auto each = action<FetchSpec>(kActEachLoop);
  each.head.lineTag = -1;
  each.keyCount = 3;
  each.lock = 4;
  each.errorMode = 2;
  each.bracketBlock = b.acodeAdd(bracket);
  each.indexRef = 1;
  each.recordPhraseSlot = 1;
  each.keyValueCount = 1;
  each.keyRecordCount = 2;
  each.identifier = 1;
  each.keyValueList = keyValueList;
  each.whereExpr = where;
  each.findFlags = 0x08;
  SegHandle eachHandle = b.acodeAdd(each);
  RecordPhraseNode node{};
  node.level = 1;
  node.fetchChain = eachHandle;
  node.bracketSpec = eachHandle;
  node.resultList = -1;
  BlockRecord loop = blockRecord(1, 1, 1);
  loop.singlePass = 0;
  loop.undoable = 1;
  loop.optionFlags = kBlockNextAllowed;
  loop.findList = b.acodeAdd(node);
  addProcedureBlock(b, addNestedBlock(b, loop), 1);
  return b;
}

// The select list "name, COUNT(*)": the head, a one-word item table padded
// to 4 words, the item's code (8 words) and one aggregate entry (10 bytes
// rounded to 12).
inline SegHandle addSelectList(ImageBuilder& b) {
  std::vector<uint8_t> item = cellField(0, 3, 1);  // name
  SelectDescriptor head{};
  head.tag = kSelectTag;
  head.mark = kSelectMark;
  head.size = 76;
  head.itemCount = 1;
  head.itemTable = 20;
  head.codeWords = 8;
  head.codeArea = 24;
  head.aggregateCount = 1;
  head.aggregates = 32;
  head.aggregateBytes = 12;
  head.flags = 0;
  std::vector<uint8_t> record(76, 0);
  std::memcpy(record.data(), &head, sizeof head);
  const uint16_t itemWord = 24;
  std::memcpy(record.data() + 40, &itemWord, 2);
  std::memcpy(record.data() + 48, item.data(), item.size());
  AggregateEntry count{8, 0, 1, 4, 0, 0};
  std::memcpy(record.data() + 64, &count, sizeof count);
  return rcMakeHandle(0, ImageBuilder::append(b.acode, record.data(), record.size()));
}

// DECLARE c1 CURSOR FOR SELECT name, COUNT(*) FROM customer, then OPEN c1: the
// statement markers around the cursor action (126) and the SQL statement
// (131) whose first query's OPEN QUERY action (115) it names.
inline ImageBuilder cursorProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  h.queryCount = 1;
  const int16_t tableIds[] = {0, 0};
  SegHandle tableIdList = rcMakeHandle(0, ImageBuilder::append(b.acode, tableIds, sizeof tableIds));
  SegHandle selectListHandle = addSelectList(b);
  QueryRow row{};
  row.name = b.textAdd("_SQL-qry1");
  row.flags = 0x08;
  row.bufferCount = 1;
  row.tableIds = tableIdList;
  row.selectList = selectListHandle;
  h.queryTable = b.ivAdd(row);
  b.setHeader(h);

  auto fetch = action<FetchSpec>(kActEachLoop);
  fetch.head.lineTag = -1;
  fetch.keyCount = 1;
  fetch.errorMode = 2;
  fetch.indexRef = -1;
  fetch.recordPhraseSlot = -1;
  fetch.querySlot = 1;
  SegHandle fetchHandle = b.acodeAdd(fetch);
  RecordPhraseNode node{};
  node.level = 1;
  node.fetchChain = fetchHandle;
  node.bracketSpec = fetchHandle;
  node.resultList = -1;
  auto open = action<OpenQueryAction>(kActOpenQuery);
  open.recordPhrases = b.acodeAdd(node);
  open.flags = 0x01;

  auto start = action<MarkerAction>(kActMarker);
  start.value = 1;
  auto cursor = action<SqlCursorAction>(kActSqlCursor);
  cursor.cursorName = b.textAdd("c1");
  cursor.selectList = selectListHandle;
  auto statement = action<SqlStatementAction>(kActSqlStatement);
  statement.firstOpen = b.acodeAdd(open);
  statement.firstQuery = 0;
  statement.rowQuery = 0;
  auto end = action<MarkerAction>(kActMarker);
  end.value = -4;
  SegHandle body = b.acodeChain({b.acodeAdd(start), b.acodeAdd(cursor), b.acodeAdd(statement), b.acodeAdd(end)});
  addProcedureBlock(b, body, 0);
  return b;
}

// DEFINE INPUT PARAMETER p AS INTEGER. ASSIGN customer.balance = 1.
// DELETE customer. RETURN "done".: a parameter and its variable, the
// database reference, an assignment action with its item list, DELETE and
// the RETURN-shaped undo action.
inline ImageBuilder assignDeleteProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  DbRefEntry db{};
  db.id = 1;
  std::strcpy(db.name, "sports");
  std::strcpy(db.typeName, "DEVEVOZA");
  h.dbRefChain = b.ivAdd(db);
  h.dbRefCounter = 2;
  ParamVarRecord variable{b.textAdd("p"), 1, 0, 0, 4};
  ParamRecord param{};
  param.mode = 1;
  param.variable = b.ivAdd(variable);
  param.dataType = 4;
  h.paramChain = b.ivAdd(param);
  b.setHeader(h);

  AssignmentItem item{};
  item.value = b.ecodeAdd(cellInteger(1));
  item.flags = 0x0009;
  item.dataType = 5;
  item.position = 3;
  AssignmentItem end{};
  end.flags = kItemEnd;
  std::vector<uint8_t> list(sizeof item + kItemEndSize, 0);
  std::memcpy(list.data(), &item, sizeof item);
  std::memcpy(list.data() + sizeof item, &end, kItemEndSize);
  auto assign = action<IoAction>(kActAssignV);
  assign.items = rcMakeHandle(0, ImageBuilder::append(b.acode, list.data(), list.size()));
  assign.frame = -1;
  assign.stream = 255;
  assign.options = 4;
  auto remove = action<DeleteAction>(kActDelete);
  auto undo = action<UndoAction>(kActUndo);
  undo.value = b.ecodeAdd(cellTextString(b.textAdd("done"), 4));
  SegHandle body = b.acodeChain({b.acodeAdd(assign), b.acodeAdd(remove), b.acodeAdd(undo)});
  addProcedureBlock(b, body, 0);
  return b;
}

// Texts the SQL statements keep in the action segment.
inline SegHandle acodeText(ImageBuilder& b, std::string_view text) {
  std::string copy(text);
  return rcMakeHandle(0, ImageBuilder::append(b.acode, copy.c_str(), copy.size() + 1));
}

// CREATE TABLE t1 ... GRANT SELECT ON t1 TO PUBLIC. OPEN c1. INSERT INTO
// customer ...: the name check, privilege, cursor and create actions.
inline ImageBuilder sqlStatementsProcedure() {
  ImageBuilder b;
  ProcedureHeader h = b.header();
  h.tableChain = addTable(b, 0, "customer");
  h.tableCount = 1;
  b.setHeader(h);
  auto check = action<NameCheckAction>(kActNameCheck);
  check.name = acodeText(b, "t1.sports");
  check.table = -30;
  check.index = 994;
  auto grant = action<PrivilegeAction>(kActGrant);
  grant.privileges = 1;
  grant.table = acodeText(b, "t1.sports");
  grant.grantee = acodeText(b, " *");
  auto open = action<CursorAction>(kActCursor);
  open.name = acodeText(b, "c1");
  open.operation = 1;
  auto create = action<OperandAction>(kActCreate);
  create.operand = 0;
  SegHandle body = b.acodeChain({b.acodeAdd(check), b.acodeAdd(grant), b.acodeAdd(open), b.acodeAdd(create)});
  addProcedureBlock(b, body, 0);
  return b;
}

struct NamedProcedure {
  const char* name;
  std::function<ImageBuilder()> build;
};
inline const std::vector<NamedProcedure>& allProcedures() {
  static const std::vector<NamedProcedure> procedures = {
      {"empty", emptyProcedure},
      {"memptr", memptrProcedure},
      {"for_each_by", forEachByProcedure},
      {"find_first_next", findFirstNextProcedure},
      {"for_each_bracket", forEachBracketProcedure},
      {"cursor", cursorProcedure},
      {"assign_delete", assignDeleteProcedure},
      {"sql_statements", sqlStatementsProcedure},
  };
  return procedures;
}
