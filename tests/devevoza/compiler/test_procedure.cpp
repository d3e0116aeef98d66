// Procedure begin, blocks, UNDO phrases and procedure finish: the r-code of
// an empty procedure and of hand-built block trees, byte for byte and as
// reviewed disassembly, checked by the r-code checker.
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/session/conn_manager.h"

namespace dvztest {
namespace {

using ProcedureTest = CompileTest;

TEST_F(ProcedureTest, EmptyProcedureWithoutSqlFlagsHasTheDefaultsAndATextBlock) {
  const CompiledProcedure procedure = compileTwice(nullptr);
  ASSERT_TRUE(procedure.produced());
  expectGolden("empty_procedure", procedure.listing());
  // Text block: size, string count, code page, the procedure name, padding.
  EXPECT_EQ(procedure.textBlock, std::string("0018" "0001" "utf-8\0sqlproc\0\0\0", 24));
  EXPECT_TRUE(sessCompileArenaEmpty());
}

TEST_F(ProcedureTest, EmptyProcedureUnderSqlFlagsHasNoTextBlockAndTheSameRcode) {
  const CompiledProcedure plain = compile(nullptr);
  const CompiledProcedure sql = compileTwice(nullptr, true);
  ASSERT_TRUE(sql.produced());
  EXPECT_FALSE(sql.hasTextBlock);
  expectGolden("empty_procedure_sql", sql.listing());
  EXPECT_EQ(sql.initVal, plain.initVal);
  EXPECT_EQ(sql.acode[0], plain.acode[0]);
}

// The header, the procedure block, its three default 'O' actions, the
// frame table and database reference 0, at their offsets.
TEST_F(ProcedureTest, EmptyProcedureBytesMatchTheRecordTables) {
  const CompiledProcedure p = compile(nullptr, true);
  ASSERT_TRUE(p.produced());
  const std::vector<uint8_t>& iv = p.initVal;
  const std::vector<uint8_t>& a = p.acode[0];
  ASSERT_GE(iv.size(), 94u);
  // Header: procedure block at 16; frame table at 4 with 2 rows; database
  // chain at 32 and the next database id 1 at 48; "undefined" at 92;
  // every byte no writer sets is 0.
  const auto mainBlock = at<uint16_t>(iv, 16);
  const auto frameTable = at<uint16_t>(iv, 4);
  const auto dbChain = at<uint16_t>(iv, 32);
  const auto undefined = at<uint16_t>(iv, 92);
  EXPECT_EQ(at<int16_t>(iv, 6), 2);
  EXPECT_EQ(iv[48], 1);
  for (size_t offset : {0, 2, 8, 10, 12, 14, 18, 20, 22, 24, 26, 28, 30, 34, 36, 38, 40, 42, 44, 46, 50, 52,
                        54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 84, 86, 88, 90})
    EXPECT_EQ(at<uint16_t>(iv, offset), 0) << "header offset " << offset;
  EXPECT_EQ(iv[49], 0);
  EXPECT_EQ(iv[82], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(iv.data() + undefined), 10), std::string("undefined\0", 10));

  // Database reference 0: the temp-table database, by its logical name.
  EXPECT_EQ(at<uint16_t>(iv, dbChain), 0);
  EXPECT_EQ(iv[dbChain + 2], 0);
  EXPECT_EQ(at<uint32_t>(iv, dbChain + 4), 0x5eedu);
  EXPECT_STREQ(reinterpret_cast<const char*>(iv.data() + dbChain + 10), "dvztemp");
  EXPECT_STREQ(reinterpret_cast<const char*>(iv.data() + dbChain + 43), "DEVEVOZA");

  // Frame rows: the default frame (depth 0, no layout: block -1) and the
  // end row -1, -1, 0.
  const std::vector<int16_t> frameRows = {at<int16_t>(iv, frameTable), at<int16_t>(iv, frameTable + 2),
                                          at<int16_t>(iv, frameTable + 24), at<int16_t>(iv, frameTable + 26)};
  EXPECT_EQ(frameRows, (std::vector<int16_t>{0, -1, -1, -1}));
  for (size_t offset = 4; offset < 24; offset += 2) {
    EXPECT_EQ(at<uint16_t>(iv, frameTable + offset), 0);
    EXPECT_EQ(at<uint16_t>(iv, frameTable + 24 + offset), 0);
  }

  // The procedure block.
  const size_t b = rcHandleOffset(mainBlock);
  EXPECT_EQ(rcHandleSegment(mainBlock), 0);
  EXPECT_EQ(at<int16_t>(a, b + 0), 0);     // blockId
  EXPECT_EQ(at<int16_t>(a, b + 2), 0);     // depth
  EXPECT_EQ(at<uint16_t>(a, b + 10), 0);   // empty body
  EXPECT_EQ(at<int16_t>(a, b + 22), 32767);
  EXPECT_EQ(at<int16_t>(a, b + 24), -32767);
  EXPECT_EQ(a[b + 29], 1);                 // singlePass
  EXPECT_EQ(a[b + 30], 0);
  EXPECT_EQ(a[b + 31], 1);                 // undoable
  EXPECT_EQ(at<int16_t>(a, b + 40), -1);   // no source file
  EXPECT_EQ(at<int16_t>(a, b + 42), -1);
  EXPECT_EQ(at<int16_t>(a, b + 46), 0);
  EXPECT_EQ(at<uint32_t>(a, b + 52), 0u);  // no scope pointer in r-code

  // The default actions: 16-byte 'O', line tag -1, undo and target the
  // block itself, branch RETRY / -2222 / -6666.
  struct Default {
    size_t chainOffset;
    int16_t branch;
  };
  for (const Default& d : {Default{18, -6043}, Default{16, -2222}, Default{44, -6666}}) {
    const auto action = at<uint16_t>(a, b + d.chainOffset);
    ASSERT_NE(action, 0) << d.chainOffset;
    const size_t o = rcHandleOffset(action);
    const std::vector<int16_t> fields = {at<int16_t>(a, o), a[o + 2], a[o + 3], at<int16_t>(a, o + 4),
                                         at<int16_t>(a, o + 6), at<int16_t>(a, o + 8), at<int16_t>(a, o + 10),
                                         at<int16_t>(a, o + 12), at<int16_t>(a, o + 14)};
    EXPECT_EQ(fields, (std::vector<int16_t>{0, 79, 0, -1, 0, 0, d.branch, 0, 0})) << d.chainOffset;
  }
}

TEST_F(ProcedureTest, ACompileRunTwiceGivesTheSameBytesAndStartsClean) {
  const auto body = [] {
    openRepeat("outer");
    openDo();
    cmpEndBlock();
    cmpEndBlock();
    return 0;
  };
  const CompiledProcedure first = compile(body);
  const CompiledProcedure second = compile(body);
  ASSERT_TRUE(first.produced());
  EXPECT_TRUE(first.sameBytes(second));
  EXPECT_EQ(cmpErrorState().errorCount, 0);
  EXPECT_TRUE(sessCompileArenaEmpty());
}

// Block ids in pre-order, depths, the enclosing block's last nested id, the
// open-block actions, and the UNDO, LEAVE, NEXT and RETRY phrases.
TEST_F(ProcedureTest, NestedBlocksWithUndoPhrasesGiveTheReviewedListing) {
  const CompiledProcedure procedure = compileTwice([] {
    // block 1, ON ERROR UNDO outer, LEAVE outer
    int result = openRepeat("outer", phrase(keyword(kKwUndo), label("outer"), keyword(kKwLeave), label("outer")));
    result |= openDo("inner", true);  // block 2
    // UNDO outer, NEXT outer
    result |= undoStatement(phrase(keyword(kKwUndo), label("outer"), keyword(kKwNext), label("OUTER  ")));
    // a bare LEAVE: the innermost iterating block, the REPEAT
    result |= undoStatement(phrase(keyword(kKwLeave), nullptr, nullptr, nullptr));
    // UNDO, RETRY: the DO TRANSACTION block has an ERROR chain
    result |= undoStatement(phrase(keyword(kKwUndo), nullptr, keyword(kKwRetry), nullptr));
    cmpEndBlock();
    result |= openDo();  // block 3
    // NEXT outer written without UNDO: normalised to {NEXT, outer}
    result |= undoStatement(phrase(nullptr, nullptr, keyword(kKwNext), label("outer")));
    cmpEndBlock();
    cmpEndBlock();
    result |= openRepeat();  // block 4
    cmpEndBlock();
    return result;
  });
  ASSERT_TRUE(procedure.produced());
  expectGolden("nested_blocks", procedure.listing());
  EXPECT_TRUE(messages().empty());
}

// The header's tables that later statements fill, written from the lists
// of the compile context: stream rows, index references and shared objects.
TEST_F(ProcedureTest, FinishWritesTheListedRowsOfTheHeaderTables) {
  static IndexCacheEntry index{};
  index.name = "cust-num";
  static SharedObject menu{};
  menu.name = "mainmenu";
  menu.kind = 2;
  SharedObject reference{};  // a copy: the arena is gone after the compile
  const CompiledProcedure p = compile([&reference] {
    CompileContext* context = cmpContext();
    const SegHandle streamName = rcTextHandle(rcTextAdd(nullptr, "report"));
    std::memcpy(context->streamArea, &streamName, 2);
    context->streamArea[2] = 2;  // NEW SHARED
    context->streamCount = 1;
    auto* indexRef = static_cast<IndexReference*>(sessAllocCompile(sizeof(IndexReference)));
    *indexRef = IndexReference{nullptr, &index, 1, 7, 1, nullptr};
    context->indexRefs = indexRef;
    context->indexRefCount = 1;
    SharedObject* added = cmpAddSharedRef(&menu);
    reference = *added;
    return cmpAddSharedRef(&menu) == added ? 0 : -1;
  });
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(reference.flags, 2);
  EXPECT_EQ(reference.refersTo, &menu);
  const std::vector<uint8_t>& iv = p.initVal;
  const RcodeImage image = p.image();

  EXPECT_EQ(at<int16_t>(iv, 20), 1);
  const auto stream = at<uint16_t>(iv, 18);
  EXPECT_EQ(rcText(image, at<uint16_t>(iv, stream)).value_or("?"), "report");
  EXPECT_EQ(iv[stream + 2], 2);
  EXPECT_EQ(iv[stream + 3], 0);

  EXPECT_EQ(at<int16_t>(iv, 36), 1);
  const auto indexRow = at<uint16_t>(iv, 80);
  EXPECT_EQ(at<int16_t>(iv, indexRow), 1);
  EXPECT_EQ(rcText(image, at<uint16_t>(iv, indexRow + 2)).value_or("?"), "cust-num");
  EXPECT_EQ(at<int16_t>(iv, indexRow + 4), 7);
  EXPECT_EQ(at<int16_t>(iv, indexRow + 6), 0);

  // One reference and the end row; a reference has no definition handle.
  EXPECT_EQ(at<int16_t>(iv, 54), 2);
  const auto shared = at<uint16_t>(iv, 56);
  EXPECT_EQ(at<uint16_t>(iv, shared), 0);
  EXPECT_EQ(rcText(image, at<uint16_t>(iv, shared + 2)).value_or("?"), "mainmenu");
  EXPECT_EQ(iv[shared + 6], 2 | 4);  // a reference, of kind 2
  EXPECT_EQ(iv[shared + 7], 0);
  for (size_t offset = 12; offset < 24; ++offset) EXPECT_EQ(iv[shared + offset], 0);

  // The next compile reuses the context: no streams, references or shared
  // objects are left of this one.
  const CompiledProcedure next = compile(nullptr);
  ASSERT_TRUE(next.produced());
  for (size_t offset : {18, 20, 36, 54, 56, 80}) EXPECT_EQ(at<uint16_t>(next.initVal, offset), 0) << offset;
}

// In a transaction block the FIND-family actions of the record phrases get
// the transaction mark 0x0400 in their lock word; other actions do not.
TEST_F(ProcedureTest, TransactionBlocksMarkTheirFindActions) {
  SegHandle find = 0, create = 0, outside = 0;
  const CompiledProcedure p = compile([&] {
    const auto phraseIn = [](BlockRecord* block, uint8_t code) {
      auto* phrase = static_cast<RecordPhraseNode*>(rcAcodeAlloc(sizeof(RecordPhraseNode)));
      rcAcodeChainAppend(&block->findList, phrase);
      auto* action = static_cast<FetchSpec*>(rcAcodeAlloc(sizeof(FetchSpec)));
      action->head.code = code;
      action->lock = 4;
      rcAcodeChainAppend(&phrase->fetchChain, action);
      return rcAcodeHandle(action);
    };
    openDo("t", true);
    find = phraseIn(current(), 65);
    create = phraseIn(current(), 57);
    cmpEndBlock();
    openDo("plain");
    outside = phraseIn(current(), 65);
    cmpEndBlock();
    return 0;
  });
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(at<int16_t>(p.acode[0], rcHandleOffset(find) + 8), 0x0404);
  EXPECT_EQ(at<int16_t>(p.acode[0], rcHandleOffset(create) + 8), 4);
  EXPECT_EQ(at<int16_t>(p.acode[0], rcHandleOffset(outside) + 8), 4);
}

// A TRANSACTION option written in a statement inside a transaction block
// only warns; the one the SQL compilers build (scope bit 0) does not.
TEST_F(ProcedureTest, ATransactionInsideATransactionBlockWarns) {
  for (int16_t scopeBits : {0, 1}) {
    dvzfake::reset();
    const CompiledProcedure p = compile([scopeBits] {
      openDo("outer", true);
      openDo("inner", true);
      scope()->scopeBits = scopeBits;
      cmpEndBlock();
      cmpEndBlock();
      return 0;
    });
    EXPECT_TRUE(p.produced());
    EXPECT_EQ(messages(), scopeBits ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgNestedTransaction});
  }
}

// A record phrase's own copy of a table entry: the next id, no chain link
// of its own, the clone bit, and only the flags a copy keeps.
TEST_F(ProcedureTest, ACloneOfATableEntryTakesTheNextIdAndKeepsItsFlags) {
  int16_t sourceId = -1;
  int cloneId = -1;
  const CompiledProcedure p = compile([&] {
    CompileContext* context = cmpContext();
    auto* source = static_cast<TableEntry*>(rcInitValAlloc(sizeof(TableEntry)));
    source->tableId = sourceId = context->tableIdCounter++;
    source->flags = -1;
    source->crc = 0xC0FFEE;
    cmpLinkTableEntry(source, nullptr);
    cloneId = cmpCloneTableEntry(source, nullptr);
    return context->clones && context->clones->source == source ? 0 : -1;
  });
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(sourceId, 0);
  EXPECT_EQ(cloneId, 1);
  const std::vector<uint8_t>& iv = p.initVal;
  EXPECT_EQ(at<int16_t>(iv, 2), 2);  // the header's table count
  const auto first = at<uint16_t>(iv, 0);
  const auto second = at<uint16_t>(iv, first);
  ASSERT_NE(second, 0);
  EXPECT_EQ(at<uint16_t>(iv, second), 0);
  EXPECT_EQ(at<int16_t>(iv, second + 2), 1);
  EXPECT_EQ(at<uint16_t>(iv, second + 12), 0xD378);
  EXPECT_EQ(iv[second + 43], 0x04);
  EXPECT_EQ(at<uint32_t>(iv, second + 24), 0xC0FFEEu);
}

// The data-type names of a compile: a code's last name in the table is
// found first; names are matched by the very text returned.
TEST_F(ProcedureTest, DataTypeNamesAnswerTheLastNameOfACode) {
  struct Case {
    int code;
    const char* name;
  };
  static const Case kCases[] = {{1, "CHARACTER"}, {2, "DATE"},    {3, "LOGICAL"},       {4, "INTEGER"},
                                {5, "DECIMAL"},   {7, "RECID"},   {8, "RAW"},           {10, "WIDGET-HANDLE"},
                                {11, "MEMPTR"},   {13, "ROWID"},  {14, "COMPONENT-HANDLE"}};
  compile([] {
    CompileContext* context = cmpContext();
    for (const Case& c : kCases) {
      const char* name = cmpLookupAttrValue(c.code, context);
      EXPECT_STREQ(name, c.name) << c.code;
      EXPECT_EQ(cmpNameAttrByte(name, context), c.code) << c.name;
    }
    EXPECT_EQ(cmpLookupAttrValue(6, context), nullptr);
    // Only the stored text itself is known, not an equal copy of it.
    const std::string copy = "INTEGER";
    EXPECT_EQ(cmpNameAttrByte(copy.c_str(), context), 0);
    EXPECT_EQ(cmpSameNameAttr(cmpLookupAttrValue(4, context), cmpLookupAttrValue(4, context), context), 0);
    EXPECT_EQ(cmpSameNameAttr(cmpLookupAttrValue(4, context), cmpLookupAttrValue(5, context), context), -1);
    return 0;
  });
}

// Database references: found again by name (case and trailing blanks
// ignored), numbered from 0 in creation order, the name cut at 32 bytes
// without splitting a double-byte character.
TEST_F(ProcedureTest, DatabaseReferencesAreSharedByNameAndCutWhole) {
  use_double_byte_code_page();
  DbCacheEntry sales{};
  std::snprintf(sales.typeName, sizeof sales.typeName, "%s", "DEVEVOZA");
  // 31 single bytes, then a double-byte character across bytes 32 and 33.
  const std::string longName = std::string(31, 'a') + "\x81\x41" + "b";
  std::snprintf(sales.logicalName, sizeof sales.logicalName, "%s", "sales");
  // A foreign database that the schema of "sales" describes.
  DbConnEntry salesConnection{};
  salesConnection.main = &sales;
  DbCacheEntry foreign{};
  std::snprintf(foreign.logicalName, sizeof foreign.logicalName, "%s", "other");
  std::snprintf(foreign.typeName, sizeof foreign.typeName, "%s", "DAVEREDOZO");
  foreign.owner = &salesConnection;
  // The session's temp-table database, the one cache entry of its own
  // connection.
  DbConnEntry tempConnection{};
  DbCacheEntry temp{};
  std::snprintf(temp.logicalName, sizeof temp.logicalName, "%s", "VUDURURER");
  std::snprintf(temp.typeName, sizeof temp.typeName, "%s", "VUDURURER");
  temp.owner = &tempConnection;
  tempConnection.main = &temp;
  std::string stored;
  const CompiledProcedure p = compile([&] {
    DbRefEntry* first = cmpGetDbRefEntry(&sales, nullptr);
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(cmpGetDbRefEntry(&sales, "SALES  "), first);
    EXPECT_EQ(cmpDbRefIdByName(&sales), 1);
    EXPECT_EQ(cmpDbRefIdByName(&tempDb_), 0);
    DbRefEntry* cut = cmpGetDbRefEntry(&sales, longName.c_str());
    EXPECT_EQ(cut->id, 2);
    stored = cut->name;
    return 0;
  });
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(stored, std::string(31, 'a'));
  EXPECT_EQ(p.initVal[48], 3);  // the next database-reference id
  // A database reached through a schema holder is for a later part; a
  // database of another type that is its own connection's registers alone.
  const CompiledProcedure viaHolder = compile([&] { return cmpGetDbRefEntry(&foreign, nullptr) ? 0 : -1; });
  EXPECT_FALSE(viaHolder.produced());
  std::string tempType;
  const CompiledProcedure withTemp = compile([&] {
    DbRefEntry* entry = cmpGetDbRefEntry(&temp, nullptr);
    if (!entry) return -1;
    tempType = entry->typeName;
    return 0;
  });
  EXPECT_TRUE(withTemp.produced());
  EXPECT_EQ(tempType, "VUDURURER");
}

// The default ERROR action retries the block, except where the DEFINE
// compilers have set the header's byte 49 to 32 or more: then it leaves
// with no target block.
TEST_F(ProcedureTest, TheDefaultErrorActionLeavesWhenTheDefineFlagsSaySo) {
  for (uint8_t defineFlags : {0, 31, 32}) {
    UndoAction action{};
    const CompiledProcedure p = compile([&] {
      cmpContext()->header->defineFlags = defineFlags;
      openRepeat();
      action = *static_cast<UndoAction*>(rcAcodePtrCompile(current()->errorChain));
      cmpEndBlock();
      return 0;
    });
    ASSERT_TRUE(p.produced());
    const bool leaves = defineFlags >= 32;
    EXPECT_EQ(action.head.lineTag, -1);
    EXPECT_EQ(action.undoTarget, 1);
    EXPECT_EQ(action.actionTarget, leaves ? -1 : 1) << int{defineFlags};
    EXPECT_EQ(action.conditionCode, leaves ? -kKwLeave : -kKwRetry) << int{defineFlags};
  }
}

struct BadBranch {
  const char* name;
  bool doTransaction;  // the DO block inside the REPEAT "outer" is a transaction
  ParseNode* (*phrase)();
  int message;
};

// Branches a block cannot take are refused with their message; the
// compile then produces no procedure.
TEST_F(ProcedureTest, BadBranchesAreRefused) {
  static const BadBranch kCases[] = {
      {"NEXT of a DO block", false,
       [] { return phrase(keyword(kKwNext), label("inner"), nullptr, nullptr); }, kMsgNextNeedsIterating},
      {"UNDO of a plain DO block", false,
       [] { return phrase(keyword(kKwUndo), label("inner"), nullptr, nullptr); }, kMsgUndoNeedsUndoable},
      {"RETRY of a plain DO block", false,
       [] { return phrase(keyword(kKwRetry), label("inner"), nullptr, nullptr); }, kMsgUndoNeedsUndoable},
      {"UNDO, NEXT to a DO block", true,
       [] { return phrase(keyword(kKwUndo), label("inner"), keyword(kKwNext), label("inner")); },
       kMsgNextNeedsIterating},
      {"UNDO, RETRY of an enclosing block", true,
       [] { return phrase(keyword(kKwUndo), label("inner"), keyword(kKwRetry), label("outer")); },
       kMsgRetryOtherBlock},
      {"a label of no enclosing block", false,
       [] { return phrase(keyword(kKwLeave), label("sibling"), nullptr, nullptr); }, kMsgNoBlockLabel},
      {"a branch label outside the undo block", true,
       [] { return phrase(keyword(kKwUndo), label("outer"), keyword(kKwLeave), label("inner")); },
       kMsgNoBlockLabel},
  };
  for (const BadBranch& c : kCases) {
    dvzfake::reset();
    const CompiledProcedure procedure = compile([&c] {
      openDo("sibling");
      cmpEndBlock();
      openRepeat("outer");
      openDo("inner", c.doTransaction);
      return undoStatement(c.phrase());
    });
    EXPECT_FALSE(procedure.produced()) << c.name;
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message}) << c.name;
    EXPECT_TRUE(sessCompileArenaEmpty()) << c.name;
  }
}

// Thousands of nested blocks pass the four Acode lists: the limit message
// names the segment, the finish fails, and nothing of the compile is left.
TEST_F(ProcedureTest, ASegmentLimitEndsTheCompileWithoutAProcedure) {
  const CompiledProcedure procedure = compile([] {
    for (int i = 0; i < 4000; ++i) cmpOpenBlock();
    return 0;
  });
  EXPECT_EQ(procedure.begin, 0);
  EXPECT_EQ(procedure.finish, -1);
  EXPECT_FALSE(procedure.produced());
  const std::vector<dvzfake::Call> limit = dvzfake::calls_of("msgn");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(limit[0].args[0]), kMsgSegLimitInFile);
  EXPECT_EQ(std::get<std::string>(limit[0].args[1]), "Acode Segment");
  EXPECT_TRUE(sessCompileArenaEmpty());
  // The next compile starts without the limit.
  EXPECT_TRUE(compile(nullptr).produced());
}

// Features of later compiler parts end the compile with a compile error
// that names them.
TEST_F(ProcedureTest, RequestsForUnbuiltFeaturesEndTheCompile) {
  const CompiledProcedure withReturn = compile([] {
    openRepeat();
    return undoStatement(phrase(keyword(kKwReturn), nullptr, nullptr, nullptr));
  });
  EXPECT_FALSE(withReturn.produced());
  // The expression statement is appended (flag bit 0 for its NO-ERROR
  // child) before its expression code is found missing.
  uint8_t flags = 0xFF;
  const CompiledProcedure expression = compile([&flags] {
    ParseNode* statement = cmpNewNode(2, 20573);
    statement->children[1] = keyword(1);
    const int result = cgExprAction(statement);
    flags = static_cast<const OperandAction*>(rcAcodePtrCompile(current()->bodyChain))->head.flags;
    return result;
  });
  EXPECT_FALSE(expression.produced());
  EXPECT_EQ(flags, 1);
  std::vector<std::string> notBuilt;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgt")) notBuilt.push_back(std::get<std::string>(call.args[1]));
  EXPECT_EQ(notBuilt, (std::vector<std::string>{"RETURN in an UNDO phrase",
                                                "The expression code of an expression statement"}));
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace dvztest
