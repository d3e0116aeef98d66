#include "devevoza/compiler/front/compile_errors.h"

#include <algorithm>
#include <string>

#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"

namespace {

CompileErrorState errorState;

struct ErrorPlace {
  std::string file;
  int line;
};

// The file of the innermost file frame and the larger of its current line
// and the marked token's line.
ErrorPlace errorPlace() {
  const SourceFrame* file = cmpsrcCurrentFile();
  const SourceFrame* top = cmpsrcTop();
  int current = top != nullptr ? top->line : 0;
  return {file != nullptr ? file->fileName : std::string(), std::max(current, errorState.markedLine)};
}

// The message at the error place; false when an interrupt stops the
// compilation instead.
bool reportAtToken(int message) {
  if (condPoll() != 0) return false;
  ErrorPlace place = errorPlace();
  msgn(message, {place.file.c_str(), place.line});
  return true;
}

}  // namespace

CompileErrorState& cmpErrorState() { return errorState; }
void cmpResetErrors() { errorState = CompileErrorState{}; }

void cmpMarkErrorToken(int line, int column, int offset) {
  errorState.markedLine = line;
  errorState.markedColumn = column;
  errorState.markedOffset = offset;
}

int cmpErrorAtToken(int message) {
  if (!reportAtToken(message)) return 1;
  errorState.errorCount++;
  return errorState.errorCount >= kCompileErrorLimit ? 1 : 0;
}

int cmpWarnAtToken(int message) { return reportAtToken(message) ? 0 : 1; }

int cmpStopNotBuilt(const char* what) {
  errorState.errorCount = static_cast<int16_t>(std::max<int>(errorState.errorCount + 1, kCompileErrorLimit));
  ErrorPlace place = errorPlace();
  msgt("%s is not built yet (%s, line %d).", {what, place.file.c_str(), place.line});
  return 1;
}
