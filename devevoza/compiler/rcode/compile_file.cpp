// The compile of a procedure source file the locator found without current
// r-code: the file is opened as the compile's source, its statements are
// scanned and the procedure is begun and finished into the session's
// segment lists, which the locator then binds as the procedure's r-code.
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/support/heap.h"

namespace {

// Scans the open source's first statement. Only a procedure without
// statements compiles so far: a statement of a source file stops the
// compile with the compiler's not-built message, so that RUN fails rather
// than run something else.
int compileStatements() {
  std::vector<char> input(kOwnInputBytes, 0);
  std::vector<SourceToken> tokens(kOwnTokenLimit + 1);
  std::vector<TokenAttr> attrs(kOwnTokenLimit + 1);
  TokenRecord record{tokens.data(), attrs.data(), 0};
  const int scanned = cmpScanSource(input.data(), &record, kOwnTokenLimit, kOwnInputCapacity);
  if (scanned == kScanTextEnded && record.count == 0) return 0;
  // The scanner has reported why it stopped; a statement has no compiler yet.
  if (scanned < 0 && scanned != kScanTextEnded) return -1;
  cmpStopNotBuilt("the statements of a procedure source file");
  return -1;
}

int compileOpenSource() {
  TokenRecord tokens{};
  ProcedureHeader* header = nullptr;
  uint8_t streams[20] = {};
  if (cmpBeginProcedure(&tokens, cmpTreePool(), &header, streams, nullptr, 0, 0, 0) != 0) return kCompileFailed;
  const int body = compileStatements();
  cmpTreePoolReset();
  if (body < 0) return kCompileFailed;
  char* textBlock = nullptr;
  const int finished = cmpFinishProcedure(header, &textBlock);
  utHeapFree(textBlock);
  return finished == 0 ? 0 : kCompileFailed;
}

}  // namespace

int cmpCompileFile(const char* path, const char*) {
  ScanSettings& scan = cmpScanSettings();
  const int sqlFlags = scan.sqlCompileFlags;
  scan.sqlCompileFlags = 0;
  cmpResetErrors();
  rcCompiling = true;
  rcCompileInput = {path, 0};
  int status = kCompileFailed;
  if (cmpsrcOpenFile({}, {}, path) == 0) {
    status = compileOpenSource();
    cmpsrcCloseAll();
  }
  rcCompiling = false;
  rcCompileInput = {};
  cmpForgetContext();
  cmpTreePoolReset();
  sessCompileArenaReset();
  scan.sqlCompileFlags = sqlFlags;
  return status;
}

void cmpInstallCompileHook() { crCompileHook = cmpCompileFile; }
