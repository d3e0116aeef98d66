// The compile sequence every compiler test runs: begin the procedure, build
// or parse what the test gives, finish it, copy the segments out as an
// r-code image, check it, and reset the context, the segment lists and the
// compile arena (after a failed compile too, so nothing leaks between
// compiles); every produced procedure must pass the r-code checker. Blocks
// are opened here as the block-header compiler will open
// them, for the hand-built trees of the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_dump.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/schema.h"
#include "devevoza/support/heap.h"
#include "tests/devevoza/fakes/fake_calls.h"
#include "tests/devevoza/io_fixture.h"

namespace dvztest {

// The statement's own query: the first one made (the block's list is
// newest first).
inline const QueryEntry* statementQuery() {
  const QueryEntry* query = cmpBlockContext()->queries;
  while (query && query->next) query = query->next;
  return query;
}

// The first interior node of the code in a parse tree, depth first.
inline ParseNode* firstOfCode(ParseNode* node, int16_t code) {
  if (!node || !isInteriorNode(node)) return nullptr;
  if (node->code == code) return node;
  for (int16_t i = 0; i < node->count; ++i)
    if (ParseNode* found = firstOfCode(node->children[i], code)) return found;
  return nullptr;
}
// The node holding the child, and the child's index.
inline ParseNode* parentOf(ParseNode* tree, const ParseNode* child, int* index) {
  if (!tree || !isInteriorNode(tree)) return nullptr;
  for (int16_t i = 0; i < tree->count; ++i) {
    if (tree->children[i] == child) {
      *index = i;
      return tree;
    }
    if (ParseNode* found = parentOf(tree->children[i], child, index)) return found;
  }
  return nullptr;
}

// The segments of one finished procedure, owned here.
struct CompiledProcedure {
  int begin = -1;
  int body = -1;
  int finish = -1;
  std::vector<uint8_t> acode[kRcCodeSegments];
  std::vector<uint8_t> ecode[kRcCodeSegments];
  std::vector<uint8_t> initVal;
  std::vector<uint8_t> text;
  bool hasTextBlock = false;
  std::string textBlock;

  bool produced() const { return begin == 0 && body >= 0 && finish == 0; }
  RcodeImage image() const {
    RcodeImage out;
    for (int i = 0; i < kRcCodeSegments; ++i) {
      out.acode[i] = acode[i];
      out.ecode[i] = ecode[i];
    }
    out.initVal = initVal;
    out.text = text;
    return out;
  }
  std::string listing() const { return rcDisassemble(image()); }
  // The segments as text, for tests that load a compiled procedure without
  // compiling it: one line per 32 bytes, "<segment> <offset> <hex bytes>",
  // segments a<n> (actions), e<n> (expressions), iv (initial values) and
  // tx (text), empty segments left out.
  std::string segmentsText() const {
    std::string out;
    auto put = [&out](const std::string& tag, const std::vector<uint8_t>& bytes) {
      static const char digits[] = "0123456789abcdef";
      for (size_t at = 0; at < bytes.size(); at += 32) {
        char offset[20];
        std::snprintf(offset, sizeof offset, "%04zx", at);
        out += tag + " " + offset + " ";
        for (size_t i = at; i < bytes.size() && i < at + 32; ++i) {
          out += digits[bytes[i] >> 4];
          out += digits[bytes[i] & 15];
        }
        out += "\n";
      }
    };
    for (int i = 0; i < kRcCodeSegments; ++i) put("a" + std::to_string(i), acode[i]);
    for (int i = 0; i < kRcCodeSegments; ++i) put("e" + std::to_string(i), ecode[i]);
    put("iv", initVal);
    put("tx", text);
    return out;
  }
  std::string findings() const {
    std::string out;
    for (const RcFinding& finding : rcCheck(image())) out += rcFindingText(finding) + "\n";
    return out;
  }
  bool sameBytes(const CompiledProcedure& other) const {
    for (int i = 0; i < kRcCodeSegments; ++i)
      if (acode[i] != other.acode[i] || ecode[i] != other.ecode[i]) return false;
    return initVal == other.initVal && text == other.text && textBlock == other.textBlock;
  }
};

// The temporary stack the value cells of initial values are made on.
void ensureTempStack();
// Takes all the free room of the temporary stack, so that every request
// that may fail fails; its mark, to give the room back.
void* exhaustTempStack();
void releaseTempStack(void* mark);

// A host variable of a statement: type, direction, and whether an
// indicator variable goes with it.
enum class HostType { Character, Date, Logical, Integer, Decimal };
enum class Direction { Input, Output };
struct HostVar {
  const char* name;
  HostType type;
  Direction direction;
  bool indicator = false;
};

class CompileTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    tempDb_ = DbCacheEntry{};
    std::snprintf(tempDb_.logicalName, sizeof tempDb_.logicalName, "%s", "dvztemp");
    std::snprintf(tempDb_.typeName, sizeof tempDb_.typeName, "%s", "DEVEVOZA");
    tempDb_.stamp = 0x5eed;
    cmpSessionSettings() = CompileSessionSettings{};
    cmpSessionSettings().tempTableDb = &tempDb_;
    cmpSessionSettings().procedureName = "sqlproc";
    cmpScanSettings() = ScanSettings{};
    ensureTempStack();
    resetCompile();
  }
  void TearDown() override {
    for (char* input : parsedInputs_) utHeapFree(input);
    for (TokenRecord& record : parsedTokens_) {
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
    }
    parsedInputs_.clear();
    parsedTokens_.clear();
    resetCompile();
    cmpSessionSettings() = CompileSessionSettings{};
    cmpScanSettings() = ScanSettings{};
    IoTest::TearDown();
  }

  // Parses a statement text with the real parser (under the root given,
  // 20012 by default); its input copy and
  // tokens live until the test ends. The root, or null (a failure).
  ParseNode* parseKept(const char* text, int16_t root = 0) {
    TokenRecord& record = parsedTokens_.emplace_back();
    char*& input = parsedInputs_.emplace_back();
    return cmpParseText(text, root, false, &input, &record, false);
  }

  static void resetCompile() {
    rcSegPoolsRelease();
    rcSegLimitSet(false);
    rcDebugLimitSet(false);
    rcCompiling = false;
    rcCompileInput = {};
    cmpForgetContext();
    cmpResetErrors();
    cmpTreePoolReset();
    sessCompileArenaReset();
  }

  static std::vector<uint8_t> copySegment(const SegDesc& desc) {
    std::vector<uint8_t> bytes(static_cast<size_t>(desc.bytes > 0 ? desc.bytes : 0));
    if (!bytes.empty()) bytes.resize(segCopy(desc, bytes.data()));
    return bytes;
  }

  static void copyCodeLists(AcodeList* lists, std::vector<uint8_t>* out, bool mainOnly) {
    for (AcodeList* list = lists; list; list = list->next)
      if (!mainOnly || list->owner == 0) out[list->number] = copySegment(list->seg.desc);
  }

  // Begin, the body, finish, then the segments out and everything reset.
  // The body returns 0 or more for a compiled statement.
  CompiledProcedure compile(const std::function<int()>& body, bool sql = false) {
    cmpScanSettings().sqlCompileFlags = sql ? 0x20000 : 0;
    rcCompiling = true;
    rcCompileInput = {"stmt.sql", 0};
    CompiledProcedure out;
    TokenRecord tokens{};
    ProcedureHeader* header = nullptr;
    uint8_t streams[20];
    out.begin = cmpBeginProcedure(&tokens, cmpTreePool(), &header, streams, nullptr, 0, 0, 0);
    if (out.begin == 0) out.body = body ? body() : 0;
    cmpTreePoolReset();
    if (out.begin == 0 && out.body >= 0) {
      char* textBlock = nullptr;
      out.finish = cmpFinishProcedure(header, &textBlock);
      if (textBlock) {
        out.hasTextBlock = true;
        out.textBlock.assign(textBlock, textBlockSize(textBlock));
        utHeapFree(textBlock);
      }
    }
    if (out.produced()) {
      copyCodeLists(rcAcodeLists(), out.acode, true);
      copyCodeLists(rcEcodeLists(), out.ecode, false);
      out.initVal = copySegment(rcInitValList()->desc);
      out.text.assign(txtSegSize(), '\0');
      EXPECT_EQ(txtSegTranslate(reinterpret_cast<char*>(out.text.data()), "?", nullptr), 0);
      EXPECT_EQ(out.findings(), "") << "the r-code checker's findings";
    }
    resetCompile();
    return out;
  }

  // The same compile twice: the segments must come out byte for byte the
  // same (nothing of one compile leaks into the next).
  CompiledProcedure compileTwice(const std::function<int()>& body, bool sql = false) {
    CompiledProcedure first = compile(body, sql);
    const CompiledProcedure second = compile(body, sql);
    EXPECT_TRUE(first.sameBytes(second)) << "a second compile gave other bytes";
    return first;
  }

  static size_t textBlockSize(const char* block) { return std::stoul(std::string(block, 4), nullptr, 16); }

  // ---- Blocks as the block-header compiler opens them -----------------------

  static BlockRecord* current() { return cmpBlockContext()->currentBlock; }
  static ScopeRecord* scope() { return cmpBlockContext()->currentScope; }

  // REPEAT: iterates, undoable; its ON ERROR phrase, when it has one, is
  // compiled before the default condition chains and frame fill the rest.
  static int openRepeat(const char* label = nullptr, ParseNode* onError = nullptr) {
    cmpOpenBlock();
    scope()->blockNode = kNodeRepeat;
    scope()->label = label;
    current()->singlePass = 0;
    current()->optionFlags |= kBlockNextAllowed;
    current()->undoable = 1;
    if (onError && cmpAppendBlockChain(onError, 0) != 0) return -1;
    return cmpEnsureBlocks(current());
  }
  // DO: single pass; with TRANSACTION undoable with a default ERROR chain.
  static int openDo(const char* label = nullptr, bool transaction = false) {
    cmpOpenBlock();
    scope()->blockNode = kNodeDo;
    scope()->label = label;
    if (!transaction) return 0;
    current()->undoable = 1;
    current()->transaction = 1;
    scope()->explicitTransaction = 1;
    scope()->scopeBits = 1;
    return cmpAppendBlockChain(nullptr, 0);
  }

  // ---- Hand-built UNDO phrases ---------------------------------------------------

  static ParseNode* keyword(int16_t id) { return cmpNewLeaf(id, "kw", nullptr); }
  static ParseNode* label(const char* text) { return cmpNewLeaf(kTokWord, text, nullptr); }
  // {UNDO [label] [, branch [label]]}: null slots stay null.
  static ParseNode* phrase(ParseNode* undo, ParseNode* undoLabel, ParseNode* branch, ParseNode* branchLabel) {
    ParseNode* node = cmpNewNode(4, 20005);
    node->children[0] = undo;
    node->children[1] = undoLabel;
    node->children[2] = branch;
    node->children[3] = branchLabel;
    return node;
  }
  // The UNDO statement in the current chain.
  static int undoStatement(ParseNode* node) { return cqUndoPhrase(cmpBlockContext()->currentChain, node, 0); }

  // ---- Host variables as the embedded-SQL layer declares them ---------------------

  // DEFINE PARAMETER of seven slots: name, type leaf, options with NO-UNDO
  // in slot 6, mode leaf in slot 6.
  static ParseNode* hostVarTree(const HostVar& var) {
    struct TypeLeaf {
      HostType type;
      int16_t token;
      const char* text;
    };
    static constexpr TypeLeaf kTypeLeaves[] = {{HostType::Character, 1199, "char"}, {HostType::Date, 1061, "date"},
                                               {HostType::Logical, 1198, "logical"}, {HostType::Integer, 1055, "int"},
                                               {HostType::Decimal, 1104, "dec"}};
    ParseNode* node = cmpNewNode(7, kNodeDefineParameter);
    node->children[kSlotName] = cmpNewLeaf(kTokWord, var.name, nullptr);
    for (const TypeLeaf& leaf : kTypeLeaves)
      if (leaf.type == var.type) node->children[kSlotType] = cmpNewLeaf(leaf.token, leaf.text, nullptr);
    ParseNode* options = cmpNewNode(7, kDefaultNodeCode);
    options->children[kOptNoUndo] = cmpNewLeaf(kTokNoUndo, "no-undo", nullptr);
    node->children[kSlotOptions] = options;
    node->children[kSlotMode] = var.direction == Direction::Input ? cmpNewLeaf(kTokInput, "input", nullptr)
                                                                   : cmpNewLeaf(kTokOutput, "output", nullptr);
    return node;
  }
  // Input host variables first, then output ones, each in list order;
  // stops at the first failure.
  static int declareHostVars(const std::vector<HostVar>& vars) {
    for (Direction direction : {Direction::Input, Direction::Output})
      for (const HostVar& var : vars)
        if (var.direction == direction) {
          const int result = cmpDefineStmt(hostVarTree(var));
          if (result != 0) return result;
        }
    return 0;
  }

  // ---- Goldens ----------------------------------------------------------------------

  static std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(KV_COMPILER_GOLDEN_DIR) / (name + ".txt");
  }
  static void expectGolden(const std::string& name, const std::string& listing) {
    if (std::getenv("KV_COMPILER_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << listing;
    std::ifstream in(goldenPath(name), std::ios::binary);
    ASSERT_TRUE(in.good()) << goldenPath(name);
    const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(listing, golden) << name;
  }

  DbCacheEntry tempDb_{};

 private:
  std::vector<char*> parsedInputs_;
  std::vector<TokenRecord> parsedTokens_;
};

// A value of type T at the offset of a segment's bytes (a test failure,
// and a zero value, when it lies past their end).
template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  EXPECT_LE(offset + sizeof(T), bytes.size());
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
// The byte offset of a segment handle within its segment.
inline size_t offsetOf(SegHandle handle) { return handle & 0xFFFCu; }

// The constructs the compile stopped at as "not built yet", in order.
inline std::vector<std::string> notBuiltTexts() {
  std::vector<std::string> texts;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgt")) texts.push_back(std::get<std::string>(call.args[1]));
  return texts;
}

// The text's blank-separated words after minEdits to three random edits,
// each dropping a word, repeating it, swapping it with another or replacing
// it with a word of the vocabulary; joined again by single blanks.
template <size_t N>
std::string mutatedText(std::mt19937& rng, const std::string& text, const char* const (&vocabulary)[N],
                        int minEdits = 1) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::uniform_int_distribution<size_t> word(0, N - 1);
  std::uniform_int_distribution<int> edits(minEdits, 3), kind(0, 3);
  for (int e = edits(rng); e > 0 && !parts.empty(); --e) {
    std::uniform_int_distribution<size_t> at(0, parts.size() - 1);
    const size_t i = at(rng), j = at(rng);
    switch (kind(rng)) {
      case 0: parts.erase(parts.begin() + static_cast<long>(i)); break;
      case 1: parts.insert(parts.begin() + static_cast<long>(i), parts[i]); break;
      case 2: std::swap(parts[i], parts[j]); break;
      default: parts[i] = vocabulary[word(rng)]; break;
    }
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

}  // namespace dvztest
