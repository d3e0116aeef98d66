// What the block-runtime tests share: a fixture that starts what running
// a procedure needs (the temporary stack, the frame and call stacks, the
// execution buffer and procedure cache, a session pool, the operator table
// and a statement table with probe statements), opens a compile's segment
// lists for the r-code builder, and puts the session's words back.
//
// Probe statements are the expression codes (50-53) and the expression
// statement (135) run through the probe handler: it records the
// statement's line tag in `trace` and answers what `on(tag)` scripted (0
// when nothing was). The message sink is the messages double: numbers and
// arguments are read with dvzfake::calls_of("msgn").
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/rcode_file.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "session/trans_levels_double.h"
#include "tests/devevoza/support/procedure_builder.h"

void opTableInit();

namespace dvztest {

void interpTempStackStart();
// The temporary stack's top (nothing allocated).
const void* interpTempTop();
// Variable records behind variable-record buffers, with scalar variables
// numbered from 2 of the given types, unknown at first; freed together.
RecordBuffer* interpVariablesMake(const std::vector<uint8_t>& types);
void interpVariablesFree();
// A variable's value as text: "? type T" unknown, "\"text\"", "N type T".
std::string interpVariableShown(RecordBuffer* record, int v);
// A value shown the same way.
std::string interpCellShown(const ValueCell* cell);
void interpVariableSetInt(RecordBuffer* record, int v, int32_t value);
// Values on the temporary stack.
ValueCell* interpIntCell(int32_t value);
ValueCell* interpTextCell(const char* text);
ValueCell* interpUntypedUnknown();

using Args = std::vector<dvzfake::Value>;

inline constexpr uint8_t kProbeCodes[] = {50, 51, 52, 53, 135};
inline constexpr uint8_t kProbe = 51;      // a simple statement
inline constexpr uint8_t kCondition = 52;  // a condition of IF

// How a test calls a procedure by name: the call description the caller
// leaves, the procedure frame's flags and the pool of the call (a
// request's, or none for a fresh one).
struct ProcCall {
  uint8_t kind = kCallOrdinary;
  int16_t params = 0;
  uint8_t entryMode = 0;  // every entry's mode
  uint8_t listFlags = 0;
  uint8_t frameFlags = 0;
  Pool* pool = nullptr;
  CallRecord* record = nullptr;  // the databases the caller bound
  std::vector<RecordBuffer*> buffers = {};  // the caller's buffers of the first entries
  ValueCell* const* values = nullptr;        // the entries' values, when given
};

class InterpTest : public RuntimeTest {
 protected:
  // Builds a procedure with `build`, writes it as the r-code file `path`
  // and starts the compile's lists afresh, as the next compile finds them.
  static void writeProcedureFile(const std::filesystem::path& path, const char* name,
                                 const std::function<void(rcb::Proc&)>& build) {
    {
      rcb::Proc proc;
      build(proc);
      ProcDesc* desc = proc.bind(name);
      rcWriteFile(path.c_str(), desc);
      rcProcReleaseSegments(desc);
      rcProcUnload(&desc);
    }
    rcContext = RcodeContext{};
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    interpTempStackStart();
    rnStackInit();
    rcProcManagerInit();
    poolInit(&pool_, kPoolZeroed);
    rtSession->pool = &pool_;
    rtSession->returnValue = nullptr;
    clearSessionWords();
    opTableInit();
    table_ = StatementTable{};
    for (StatementHandler& handler : table_.handlers) handler = rnBadStatement;
    for (const StatementHandlerRow& row : rnBuiltinStatements) table_.handlers[row.code] = row.handler;
    for (uint8_t code : kProbeCodes) table_.handlers[code] = probe;
    rnStatementTable = &table_;
    trace.clear();
    actions().clear();
    dvzfake::trans_levels() = {};
    base_ = ConditionRecord{};
    base_.actionTarget = base_.undoTarget = -1;
    rnConditionCurrent = &base_;
    rcCompiling = true;
    rcSegLimitSet(false);
    rcSegPoolsInit();
  }
  void TearDown() override {
    rcSegPoolsRelease();
    rcCompiling = false;
    rnStatementTable = nullptr;
    rnConditionCurrent = nullptr;
    rcContext = RcodeContext{};
    rcProcDir.current = nullptr;
    rcProcManagerShutdown();
    xbShutdown();
    rnStackShutdown();
    rtSession->returnValue = nullptr;
    rtSession->pool = nullptr;
    poolReset(&pool_);
    clearSessionWords();
    dvzfake::trans_levels() = {};
    RuntimeTest::TearDown();
  }

  static void clearSessionWords() {
    ConditionWord.store(0);
    esqlModeWord.store(0);
    rnBlockExitCode = 0;
    rnQueryIterationFlags = 0;
    rtSession->errorStatus = 0;
    rtSession->sessionError = 0;
    rtSession->statusWord = 0;
    rtSession->messageGroup = nullptr;
    rnActivationCurrent = nullptr;
    rnScopeChain = nullptr;
  }

  // ---- Probes ---------------------------------------------------------------------

  static inline std::vector<int> trace;
  static std::map<int, std::function<int()>>& actions() {
    static std::map<int, std::function<int()>> scripted;
    return scripted;
  }
  // What the probe of `tag` does and answers each time it runs.
  static void on(int tag, std::function<int()> action) { actions()[tag] = std::move(action); }
  static void answer(int tag, int result) {
    on(tag, [result] { return result; });
  }
  static int probe(CompiledStatement* statement) {
    const int tag = reinterpret_cast<const StatementHead*>(statement)->lineTag;
    trace.push_back(tag);
    auto found = actions().find(tag);
    return found == actions().end() ? 0 : found->second();
  }
  // A probe action that raises a condition in the running block, as a
  // statement of the block would: LEAVE, NEXT or RETRY aimed at `block`.
  static int raise(int16_t code, int16_t block, int16_t undo = -1) {
    rnConditionCurrent->code = code;
    rnConditionCurrent->actionTarget = block;
    rnConditionCurrent->undoTarget = undo;
    return 0;
  }

  // ---- Running ----------------------------------------------------------------------

  // Binds the procedure and runs its main block as a nested run would:
  // the chain's result.
  static int32_t run(rcb::Proc& proc, const char* name = "probe.p") {
    proc.bind(name);
    rcCompiling = false;
    return rnRunBlockNested(proc.entry(), 0);
  }

  // Runs the bound procedure by name as the embedded-SQL layer runs its
  // generated procedures: a boundary frame with flags 5, the call
  // description, a procedure frame of kind 9 with rnProcEnter, the call-
  // stack entry, the run, the boundary's result; the frame is popped and
  // the description released.
  static int32_t runByName(const char* name, const ProcCall& call = {}) {
    void* mark = rnTempMark();
    RunFrame* boundary = RunFrame::ofBody(rnFrameAlloc(kRunBoundaryFrameSize));
    boundary->flags |= kFrameTakesResult | kFrameBoundary;
    ParamList* list = rnParamListPush(call.params, call.kind);
    list->flags = call.listFlags;
    for (int i = 0; i < call.params; ++i) {
      list->entries[i].mode = call.entryMode;
      if (call.values) list->entries[i].value = call.values[i];
    }
    for (size_t i = 0; i < call.buffers.size() && static_cast<int>(i) < call.params; ++i)
      list->entries[i].buffer = call.buffers[i];
    ProcFrame* frame = rnProcFramePush(call.frameFlags);
    if (!frame) {
      rnFramePop(0);
      rnTempRelease(mark);
      return kStatusError;
    }
    frame->callRecord = call.record;
    rnProcPush(name, nullptr, call.pool);
    rnRunUntilReturn();
    const int32_t result = boundary->result;
    boundary->result = 0;
    rnFramePop(0);
    rnTempRelease(mark);
    return result;
  }
  // Binds the procedure under the name and runs it once.
  static int32_t runByName(rcb::Proc& proc, const char* name, const ProcCall& call = {}) {
    proc.bind(name);
    rcCompiling = false;
    return runByName(name, call);
  }

  static std::vector<int64_t> messages() { return dvzfake::message_numbers(); }

  // ---- Listings ----------------------------------------------------------------------

  // The procedure's disassembly is kept beside the tests as its readable
  // form; KV_INTERP_UPDATE_LISTINGS=1 writes it anew.
  static void expectListing(const std::string& name, const rcb::Proc& proc, const std::string& findings = "") {
    const rcb::ProcImage image = proc.image();
    EXPECT_EQ(image.findings(), findings) << name << ": the r-code checker's findings";
    const std::filesystem::path path = std::filesystem::path(KV_INTERP_LISTING_DIR) / (name + ".txt");
    const std::string listing = image.listing();
    if (std::getenv("KV_INTERP_UPDATE_LISTINGS")) std::ofstream(path, std::ios::binary) << listing;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(listing, kept) << name;
  }

  ConditionRecord base_{};

 private:
  Pool pool_{};
  StatementTable table_{};
};

// An interpreter test with a folder of its own as the runtime's procedure
// search path, where the test writes its r-code files.
class ProcedureFolderTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_procs_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_.string();
    context_.dvzpath = path_.data();
    wasContext_ = rtContext;
    rtContext = &context_;
  }
  void TearDown() override {
    rtContext = wasContext_;
    std::filesystem::remove_all(dir_);
    InterpTest::TearDown();
  }

  std::filesystem::path dir_;
  std::string path_;
  RuntimeContext context_{};
  RuntimeContext* wasContext_ = nullptr;
};

}  // namespace dvztest
