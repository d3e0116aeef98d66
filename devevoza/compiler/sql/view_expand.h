// The rewrite of a statement that names views: the statement's own text is
// rebuilt with each view replaced by its base tables, its columns by their
// base-column texts and its WHERE and GROUP BY added, then parsed again.
#pragma once

struct ParseNode;
struct SubstList;
struct UnionIter;
struct SchemaRecDescr;

// A query specification's views expanded into the list's markers (UPDATE,
// DELETE and INSERT: the target only, and the query of INSERT ... SELECT);
// `joinedWhere` receives the collected view WHERE texts. Its view WHERE and
// GROUP BY texts follow the tokens they belong after, so the end of each
// WHERE is found from its own last token. -1 after a reported failure, 1
// when a view was expanded (sub-selects included), 0 otherwise.
int sqlsmExpandQuery(ParseNode* statement, SubstList* list, int cursorFlag, const char** joinedWhere);
// sqlsmExpandQuery for each sub-select (20057) of the expression.
int sqlsmExpandSubselects(ParseNode* expression, SubstList* list, int cursorFlag);
// sqlsmExpandQuery for each query specification of a UNION.
int sqlsmExpandUnionViews(ParseNode* statement, SubstList* list, UnionIter* iter);
// The view's base tables exist and its owner may read them (recursively
// through base views). 0, or -1 after a reported failure.
int sqlsmCheckViewBases(const SchemaRecDescr* view, const char* database);

// The texts joined as "(t1) AND (t2) ...", in the compile arena; a single
// text comes back in parentheses too. Null for none.
const char* cmpJoinAndText(const char* const* texts, int count);

// The text the last expansion parsed again (null when none was needed).
const char* sqlsmExpandedText();
// Frees the token and input buffers of the last expanded statement, once
// its tree is compiled.
void sqlsmReleaseExpandedText();
