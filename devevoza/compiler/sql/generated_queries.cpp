// Generated queries of the SQL statements and their select-list records.
#include "devevoza/compiler/sql/generated_queries.h"

#include "devevoza/compiler/front/compile_errors.h"

int sqlsmNewQuery(int16_t, int, QueryEntry**, int16_t) {
  cmpStopNotBuilt("A generated query");
  return -1;
}
int sqlsmCursorAction(const char*, int16_t, const char*, SelectDescriptor*) {
  cmpStopNotBuilt("The cursor action");
  return -1;
}
int sqlsmOpenQuery(ParseNode*, ParseNode*, ParseNode*, QueryEntry*, int) {
  cmpStopNotBuilt("The OPEN of a generated query");
  return -1;
}
int sqlsmCloseQuery(const char*) {
  cmpStopNotBuilt("The CLOSE of a generated query");
  return -1;
}
SelectDescriptor* sqlsmSelectRecord(ParseNode*, ParseNode*, int, int, SelectAggregate*, ParseNode*, ParseNode*) {
  cmpStopNotBuilt("The select-list record");
  return nullptr;
}
AggregateEntry* sqlsmAggregateTable(SelectAggregate*, int, void**, int*) {
  cmpStopNotBuilt("The aggregate table of a select list");
  return nullptr;
}
int sqlsmCorrelationCode(ParseNode*, ParseNode*, SubqueryLink**, void*) {
  cmpStopNotBuilt("The condition of a correlated sub-query");
  return -1;
}
