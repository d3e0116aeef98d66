/*
 * Stores a result code in the current session's status; without a session the code is dropped.
 */
#include "devevoza/esql/sqlcode.h"

#include "devevoza/esql/esql.h"

void esqlSetSqlcode(int code) {
  if (EsqlSession* session = esqlSession()) session->status = code;
}
