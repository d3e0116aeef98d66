// The condition walk's routines that belong to the SQL compilers.
#include "devevoza/compiler/sql/subqueries.h"

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/sql/predicates.h"

void sqlsmAppendSubquery(SubqueryLink** list, SubqueryLink* link) {
  if (!list || !link) return;
  SubqueryLink** at = list;
  while (*at) at = &(*at)->next;
  *at = link;
}

void sqlsmInstallSubqueryCompilers() {
  SubqueryCompilers& compilers = sqlsmSubqueryCompilers();
  compilers.rewritePredicate = sqlsmRewritePredicate;
  compilers.append = sqlsmAppendSubquery;
}
