// Block headers of the SQL statement compilers and their action emitters.
#include "devevoza/compiler/sql/block_headers.h"

#include "devevoza/compiler/front/compile_errors.h"

int sqlsmCompileBlock(ParseNode*) {
  cmpStopNotBuilt("The block header of an SQL statement");
  return -1;
}
void* cgEmitExprAction(SegHandle*, ParseNode*, int, int) {
  cmpStopNotBuilt("The expression action of an SQL statement");
  return nullptr;
}
