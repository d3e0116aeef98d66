// The compile of an embedded-SQL statement into a procedure: its host
// variables become DEFINE PARAMETER statements built as trees (no text to
// scan), its statements are parsed and compiled, and the procedure is
// finished into the session's segment lists.
#include "devevoza/compiler/rcode/embedded_compile.h"

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int kEmbeddedCompileFailed = -202;
// A host variable of a data type a procedure cannot declare.
constexpr int kMsgEmbeddedHostType = 1287;

struct EmbeddedTypeKeyword {
  uint8_t dataType;
  int16_t token;
  const char* text;
};
constexpr EmbeddedTypeKeyword kEmbeddedTypeKeywords[] = {{kTypeCharacter, 1199, "char"},
                                                         {kTypeDate, 1061, "date"},
                                                         {kTypeLogical, 1198, "logical"},
                                                         {kTypeInteger, 1055, "int"},
                                                         {kTypeDecimal, 1104, "dec"}};

}  // namespace

// DEFINE INPUT|OUTPUT PARAMETER <name> AS <type> NO-UNDO.
int cmpDefineEmbeddedHostVar(const EmbeddedHostVar& var) {
  const EmbeddedTypeKeyword* keyword = nullptr;
  for (const EmbeddedTypeKeyword& k : kEmbeddedTypeKeywords)
    if (k.dataType == var.dataType) keyword = &k;
  if (!keyword) {
    msgn(kMsgEmbeddedHostType, {static_cast<int>(var.dataType)});
    return -1;
  }
  ParseNode* node = cmpNewNode(7, kNodeDefineParameter);
  node->children[kSlotName] = cmpNewLeaf(kTokWord, var.name, nullptr);
  node->children[kSlotType] = cmpNewLeaf(keyword->token, keyword->text, nullptr);
  ParseNode* options = cmpNewNode(7, kDefaultNodeCode);
  options->children[kOptNoUndo] = cmpNewLeaf(kTokNoUndo, "no-undo", nullptr);
  node->children[kSlotOptions] = options;
  node->children[kSlotMode] =
      var.input ? cmpNewLeaf(kTokInput, "input", nullptr) : cmpNewLeaf(kTokOutput, "output", nullptr);
  return cmpDefineStmt(node) == 0 ? 0 : -1;
}

namespace {

// Parses a text with the parser's own buffers and compiles it; the buffers
// go back once the statement is compiled.
int compileEmbeddedText(const EmbeddedText& text) {
  TokenRecord record{};
  char* input = nullptr;
  ParseNode* tree = cmpParseText(text.text, text.root, false, &input, &record, true);
  if (!tree) return -1;
  const int result = cmpCompileSqlStatement(tree);
  utHeapFree(input);
  utHeapFree(record.tokens);
  utHeapFree(record.attrs);
  return result < 0 ? -1 : 0;
}

int compileEmbeddedBody(const EmbeddedCompile& compile) {
  for (int i = 0; i < compile.varCount; ++i)
    if (cmpDefineEmbeddedHostVar(compile.vars[i]) != 0) return -1;
  for (int i = 0; i < compile.textCount; ++i)
    if (compileEmbeddedText(compile.texts[i]) != 0) return -1;
  return 0;
}

}  // namespace

int cmpCompileEmbedded(const EmbeddedCompile& compile) {
  cmpLoadGrammar();
  ScanSettings& scan = cmpScanSettings();
  const int savedFlags = scan.sqlCompileFlags;
  scan.sqlCompileFlags = compile.sqlFlags;
  cmpSessionSettings().tempTableDb = compile.tempTableDb;
  cmpSessionSettings().currentDb = compile.currentDb;
  cmpSessionSettings().procedureName = compile.procName;
  cmpResetErrors();
  rcCompiling = true;
  rcCompileInput = {compile.procName, 0};
  const SourceFrame* frame = cmpsrcTop();
  TokenRecord tokens{};
  ProcedureHeader* header = nullptr;
  uint8_t streams[20] = {};
  int result = kEmbeddedCompileFailed;
  if (cmpBeginProcedure(&tokens, cmpTreePool(), &header, streams, nullptr, 0, 0, 0) == 0) {
    const bool compiled = compileEmbeddedBody(compile) == 0;
    cmpTreePoolReset();
    if (compiled) {
      char* textBlock = nullptr;
      const int finished = cmpFinishProcedure(header, &textBlock);
      utHeapFree(textBlock);
      if (finished >= 0) result = finished;
    }
  }
  // Source frames the compile pushed and left are dropped with it.
  while (cmpsrcTop() && cmpsrcTop() != frame) cmpsrcPop();
  rcCompiling = false;
  rcCompileInput = {};
  cmpForgetContext();
  cmpTreePoolReset();
  scan.sqlCompileFlags = savedFlags;
  return result;
}
