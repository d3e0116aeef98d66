/* The SQL analyser's grammar: a pure LALR(1) parser whose only output is
   the parse tree. Every reduction builds one node: a leaf from a token's
   text, or an interior node with a kind, a template and its children. In
   the templates below "[n]" stands for the placeholder of child n (the
   bytes 0xFF 0x01 n, written by sqlp_node). */

%define api.pure full
%define api.prefix {scsql_}
%define api.token.prefix {TOK_}
%parse-param {ScsqlParse* ps}
/* The ORDER BY of a query is taken by the innermost query before it: four
   shift/reduce conflicts, resolved by shifting. */
%expect 4
%lex-param {ScsqlParse* ps}

%code requires {
#include "scrs/sql_scanner.h"
}

%union {
  SqlTreeNode* node;
  const char* text;
}

%code {
#include <initializer_list>

#include "scrs/sql_tree.h"

/* The parser's stacks start with room for 200 entries and double up to
   10000; a statement nested deeper fails with "memory exhausted". */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

int scsql_lex(SCSQL_STYPE* value, ScsqlParse* ps);
void scsql_error(ScsqlParse* ps, const char* message);

namespace {

/* Remembers a node of this parse; null (and the parse's memory flag) when
   it could not be made or remembered. */
SqlTreeNode* keep(ScsqlParse* ps, SqlTreeNode* node) {
  if (node) {
    try {
      ps->built.push_back(node);
      return node;
    } catch (...) {
      tree_NodeFree(node);
    }
  }
  ps->noMemory = true;
  return nullptr;
}

SqlTreeNode* sqlp_leaf(ScsqlParse* ps, int kind, const char* text) {
  return keep(ps, tree_Leaf(kind, text));
}

/* An interior node; "[n]" in the readable template becomes 0xFF 0x01 n. */
SqlTreeNode* sqlp_node(ScsqlParse* ps, int kind, const char* readable,
                       std::initializer_list<SqlTreeNode*> children) {
  char tmpl[64];
  size_t out = 0;
  for (const char* p = readable; *p && out + 3 < sizeof tmpl; ++p) {
    if (p[0] == '[' && p[1] >= '1' && p[1] <= '9' && p[2] == ']') {
      tmpl[out++] = '\xFF';
      tmpl[out++] = '\x01';
      tmpl[out++] = static_cast<char>(p[1] - '0');
      p += 2;
    } else {
      tmpl[out++] = *p;
    }
  }
  tmpl[out] = '\0';
  return keep(ps, tree_Node(kind, tmpl, children));
}

/* The table-name node over a NAME-only qualified name: parts of 63 (the
   leading part), 57 (owner) and 87 (table). */
SqlTreeNode* sqlp_name2(ScsqlParse* ps, const char* tmpl, const char* a, const char* b) {
  SqlTreeNode* first = sqlp_leaf(ps, SQLN_QUALIFIER, a);
  SqlTreeNode* second = sqlp_leaf(ps, SQLN_TABLE_PART, b);
  if (!first || !second) return nullptr;
  return sqlp_node(ps, SQLN_TABLE_NAME, tmpl, {first, second});
}

SqlTreeNode* sqlp_name3(ScsqlParse* ps, const char* tmpl, const char* a, const char* b,
                        const char* c) {
  SqlTreeNode* first = sqlp_leaf(ps, SQLN_QUALIFIER, a);
  SqlTreeNode* second = sqlp_leaf(ps, SQLN_OWNER, b);
  SqlTreeNode* third = sqlp_leaf(ps, SQLN_TABLE_PART, c);
  if (!first || !second || !third) return nullptr;
  return sqlp_node(ps, SQLN_TABLE_NAME, tmpl, {first, second, third});
}

/* The qualifier written as two names joined by "@". */
SqlTreeNode* sqlp_link(ScsqlParse* ps, const char* a, const char* b) {
  SqlTreeNode* first = sqlp_leaf(ps, SQLN_QUALIFIER_PART, a);
  SqlTreeNode* second = sqlp_leaf(ps, SQLN_QUALIFIER_PART, b);
  if (!first || !second) return nullptr;
  return sqlp_node(ps, SQLN_QUALIFIER, "[1]@[2]", {first, second});
}

SqlTreeNode* sqlp_table_name(ScsqlParse* ps, const char* name) {
  SqlTreeNode* part = sqlp_leaf(ps, SQLN_TABLE_PART, name);
  return part ? sqlp_node(ps, SQLN_TABLE_NAME, "[1]", {part}) : nullptr;
}

SqlTreeNode* sqlp_link_name(ScsqlParse* ps, const char* a, const char* b, const char* c) {
  SqlTreeNode* link = sqlp_link(ps, a, b);
  SqlTreeNode* table = sqlp_leaf(ps, SQLN_TABLE_PART, c);
  if (!link || !table) return nullptr;
  return sqlp_node(ps, SQLN_TABLE_NAME, "[1]:[2]", {link, table});
}

SqlTreeNode* sqlp_link_owner_name(ScsqlParse* ps, const char* a, const char* b, const char* c,
                                  const char* d) {
  SqlTreeNode* link = sqlp_link(ps, a, b);
  SqlTreeNode* owner = sqlp_leaf(ps, SQLN_OWNER, c);
  SqlTreeNode* table = sqlp_leaf(ps, SQLN_TABLE_PART, d);
  if (!link || !owner || !table) return nullptr;
  return sqlp_node(ps, SQLN_TABLE_NAME, "[1]:[2].[3]", {link, owner, table});
}

SqlTreeNode* sqlp_escape(ScsqlParse* ps, int kind, const char* tmpl, bool vendor,
                         SqlTreeNode* body) {
  SqlTreeNode* open =
      sqlp_leaf(ps, SQLN_ESCAPE_OPEN, vendor ? " --(* VENDOR(Microsoft), PRODUCT(ODBC) " : "{");
  SqlTreeNode* close = sqlp_leaf(ps, SQLN_ESCAPE_CLOSE, vendor ? " *)--" : "}");
  if (!open || !close || !body) return nullptr;
  return sqlp_node(ps, kind, tmpl, {open, body, close});
}

SqlTreeNode* sqlp_star(ScsqlParse* ps, SqlTreeNode* table) {
  return table ? sqlp_node(ps, SQLN_SELECT_ITEM, "[1].*", {table}) : nullptr;
}

SqlTreeNode* sqlp_wrapped_leaf(ScsqlParse* ps, int kind, const char* tmpl, int leafKind,
                               const char* text) {
  SqlTreeNode* leaf = sqlp_leaf(ps, leafKind, text);
  return leaf ? sqlp_node(ps, kind, tmpl, {leaf}) : nullptr;
}

}  // namespace

/* Every action ends with this: a node that could not be made ends the
   parse with result 2. */
#define OK(node) do { if (!(node)) YYNOMEM; } while (0)
}

%token <text> NAME STRING INTEGER DECIMAL FLOAT HEX COMPOP OJOP SETFN ESCAPECLAUSE
%token <text> DATE TIME TIMESTAMP
%token VOPEN VCLOSE OTHERSTMT BRACESTMT CONCAT
%token SELECT INSERT UPDATE DELETE
%token ALL AND ANY AS ASC BETWEEN BY CASE CURRENT DESC DISTINCT ELSE END EXISTS FN FROM
%token GROUP HAVING IN INTO IS JOIN LIKE NOT NUL OF OJ ON OR OUTER PERCENT SET THEN TIES
%token TOP UNION USER VALUES WHEN WHERE WITH FULL INNER LEFT RIGHT ORDER

%left OR
%left AND
%precedence NOT

%type <node> statement dml_statement positioned_delete searched_delete insert insert_source
%type <node> select_statement query set_quantifier percent_option ties_option quantifier_top
%type <node> positioned_update assignment_list assignment searched_update where_option
%type <node> where_clause select_list table_expression from_list table_reference named_table
%type <node> parenthesised_table joined_table join_kind outer_option group_by_option
%type <node> column_list having_option union_option union_clause order_by_option
%type <node> insert_columns_option sort_list sort_item direction condition predicate
%type <node> oj_comparison comparison between like escape_option null_test in_predicate
%type <node> value_list quantified exists subquery expression term factor primary
%type <node> select_item as_option in_value like_pattern set_function literal table_name
%type <node> column_reference alias cursor_name correlation_name function_name
%type <node> column_name parameter unsigned_integer comparison_operator datetime_literal
%type <node> date_escape outer_join_escape function_escape function_call argument_list
%type <node> simple_case simple_when_list simple_when searched_case searched_when_list
%type <node> searched_when

%start statement

%%

statement
  : dml_statement { $$ = $1; ps->result = $$; ps->scanner.condition = ScsqlCondition::Initial; }
  | OTHERSTMT { $$ = sqlp_leaf(ps, SQLN_OTHER_STATEMENT, ""); OK($$); ps->result = $$; }
  | BRACESTMT { $$ = sqlp_leaf(ps, SQLN_BRACE_STATEMENT, ""); OK($$); ps->result = $$; }
  ;

dml_statement
  : select_statement | positioned_delete | searched_delete | insert | positioned_update
  | searched_update
  ;

positioned_delete
  : DELETE FROM table_name WHERE CURRENT OF cursor_name
    { $$ = sqlp_node(ps, 18, "DELETE FROM [1] WHERE CURRENT OF [2]", {$3, $7}); OK($$); }
  ;

searched_delete
  : DELETE FROM table_name where_option
    { $$ = sqlp_node(ps, 19, "DELETE FROM [1] [2]", {$3, $4}); OK($$); }
  ;

insert
  : INSERT INTO table_name insert_columns_option insert_source
    { $$ = sqlp_node(ps, 28, "INSERT INTO [1] [2] [3]", {$3, $4, $5}); OK($$); }
  ;

insert_source
  : VALUES '(' value_list ')' { $$ = sqlp_node(ps, 100, "[1]", {$3}); OK($$); }
  | query { $$ = sqlp_node(ps, 100, "[1]", {$1}); OK($$); }
  ;

select_statement
  : query order_by_option { $$ = sqlp_node(ps, 74, "[1] [2]", {$1, $2}); OK($$); }
  ;

query
  : SELECT quantifier_top select_list table_expression
    { $$ = sqlp_node(ps, 72, "SELECT [1] [2] [3]", {$2, $3, $4}); OK($$); }
  ;

set_quantifier
  : %empty { $$ = sqlp_leaf(ps, 42, ""); OK($$); }
  | ALL { $$ = sqlp_leaf(ps, 42, "ALL"); OK($$); }
  | DISTINCT { $$ = sqlp_leaf(ps, 42, "DISTINCT"); OK($$); }
  ;

percent_option
  : %empty { $$ = sqlp_leaf(ps, 53, ""); OK($$); }
  | PERCENT { $$ = sqlp_leaf(ps, 53, "PERCENT"); OK($$); }
  ;

ties_option
  : %empty { $$ = sqlp_leaf(ps, 53, ""); OK($$); }
  | WITH TIES { $$ = sqlp_leaf(ps, 53, "WITH TIES"); OK($$); }
  ;

quantifier_top
  : set_quantifier { $$ = sqlp_node(ps, 53, "[1]", {$1}); OK($$); }
  | set_quantifier TOP unsigned_integer percent_option ties_option
    { $$ = sqlp_node(ps, 53, "[1] TOP [2] [3] [4]", {$1, $3, $4, $5}); OK($$); }
  | set_quantifier TOP unsigned_integer ',' unsigned_integer percent_option ties_option
    { $$ = sqlp_node(ps, 53, "[1] TOP [2],[3] [4] [5]", {$1, $3, $5, $6, $7}); OK($$); }
  | set_quantifier TOP '(' expression ')' percent_option ties_option
    { $$ = sqlp_node(ps, 53, "[1] TOP ([2]) [3] [4]", {$1, $4, $6, $7}); OK($$); }
  | set_quantifier TOP '(' expression ',' expression ')' percent_option ties_option
    { $$ = sqlp_node(ps, 53, "[1] TOP ([2], [3]) [4] [5]", {$1, $4, $6, $8, $9}); OK($$); }
  ;

positioned_update
  : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name
    { $$ = sqlp_node(ps, 96, "UPDATE [1] SET [2] WHERE CURRENT OF [3]", {$2, $4, $8}); OK($$); }
  ;

assignment_list
  : assignment { $$ = sqlp_node(ps, 5, "[1]", {$1}); OK($$); }
  | assignment_list ',' assignment { $$ = sqlp_node(ps, 5, "[1], [2]", {$1, $3}); OK($$); }
  ;

assignment
  : column_name COMPOP expression { $$ = sqlp_node(ps, 4, "[1] = [2]", {$1, $3}); OK($$); }
  | column_name COMPOP NUL { $$ = sqlp_node(ps, 4, "[1] = NULL", {$1}); OK($$); }
  ;

searched_update
  : UPDATE table_name FROM from_list SET assignment_list where_option
    { $$ = sqlp_node(ps, 97, "UPDATE [1] FROM [2] SET [3] [4]", {$2, $4, $6, $7}); OK($$); }
  | UPDATE table_name SET assignment_list FROM from_list where_option
    { $$ = sqlp_node(ps, 97, "UPDATE [1] SET [2] FROM [3] [4]", {$2, $4, $6, $7}); OK($$); }
  | UPDATE table_name SET assignment_list where_option
    { $$ = sqlp_node(ps, 97, "UPDATE [1] SET [2] [3]", {$2, $4, $5}); OK($$); }
  ;

where_option
  : %empty { $$ = sqlp_leaf(ps, 54, ""); OK($$); }
  | where_clause { $$ = sqlp_node(ps, 54, "[1]", {$1}); OK($$); }
  ;

where_clause
  : WHERE condition { $$ = sqlp_node(ps, 101, "WHERE [1]", {$2}); OK($$); }
  ;

select_list
  : select_item { $$ = sqlp_node(ps, 73, "[1]", {$1}); OK($$); }
  | select_list ',' select_item { $$ = sqlp_node(ps, 73, "[1], [2]", {$1, $3}); OK($$); }
  | '*' { $$ = sqlp_leaf(ps, 73, "*"); OK($$); }
  ;

table_expression
  : where_option group_by_option having_option union_option order_by_option
    { $$ = sqlp_node(ps, 86, "[1] [2] [3] [4] [5]", {$1, $2, $3, $4, $5}); OK($$); }
  | FROM from_list where_option group_by_option having_option union_option order_by_option
    { $$ = sqlp_node(ps, 86, "FROM [1] [2] [3] [4] [5] [6]", {$2, $3, $4, $5, $6, $7}); OK($$); }
  ;

from_list
  : table_reference { $$ = sqlp_node(ps, 90, "[1]", {$1}); OK($$); }
  | from_list ',' table_reference { $$ = sqlp_node(ps, 90, "[1], [2]", {$1, $3}); OK($$); }
  ;

table_reference
  : named_table { $$ = sqlp_node(ps, 89, "[1]", {$1}); OK($$); }
  | outer_join_escape { $$ = sqlp_node(ps, 89, "[1]", {$1}); OK($$); }
  | parenthesised_table { $$ = sqlp_node(ps, 89, "[1]", {$1}); OK($$); }
  ;

named_table
  : table_name { $$ = sqlp_node(ps, 46, "[1]", {$1}); OK($$); }
  | table_name as_option correlation_name
    { $$ = sqlp_node(ps, 46, "[1] [2] [3]", {$1, $2, $3}); OK($$); }
  ;

parenthesised_table
  : joined_table { $$ = sqlp_node(ps, 29, "[1]", {$1}); OK($$); }
  | '(' query ')' as_option correlation_name order_by_option
    { $$ = sqlp_node(ps, 29, "( [1] ) [2] [3] [4]", {$2, $4, $5, $6}); OK($$); }
  | '(' parenthesised_table ')' { $$ = sqlp_node(ps, 29, "( [1] )", {$2}); OK($$); }
  ;

joined_table
  : table_reference join_kind JOIN table_reference ON condition
    { $$ = sqlp_node(ps, 62, "[1] [2] JOIN [3] ON [4]", {$1, $2, $4, $6}); OK($$); }
  ;

join_kind
  : INNER { $$ = sqlp_wrapped_leaf(ps, 30, "[1]", 27, "INNER"); OK($$); }
  | LEFT outer_option
    { SqlTreeNode* word = sqlp_leaf(ps, 56, "LEFT"); OK(word);
      $$ = sqlp_node(ps, 30, "[1] [2]", {word, $2}); OK($$); }
  | RIGHT outer_option
    { SqlTreeNode* word = sqlp_leaf(ps, 56, "RIGHT"); OK(word);
      $$ = sqlp_node(ps, 30, "[1] [2]", {word, $2}); OK($$); }
  | FULL outer_option
    { SqlTreeNode* word = sqlp_leaf(ps, 56, "FULL"); OK(word);
      $$ = sqlp_node(ps, 30, "[1] [2]", {word, $2}); OK($$); }
  ;

outer_option
  : %empty { $$ = sqlp_leaf(ps, 51, ""); OK($$); }
  | OUTER { $$ = sqlp_leaf(ps, 51, "OUTER"); OK($$); }
  ;

group_by_option
  : %empty { $$ = sqlp_leaf(ps, 47, ""); OK($$); }
  | GROUP BY column_list { $$ = sqlp_node(ps, 47, "GROUP BY [1]", {$3}); OK($$); }
  ;

column_list
  : column_reference { $$ = sqlp_node(ps, 12, "[1]", {$1}); OK($$); }
  | column_list ',' column_reference { $$ = sqlp_node(ps, 12, "[1], [2]", {$1, $3}); OK($$); }
  ;

having_option
  : %empty { $$ = sqlp_leaf(ps, 48, ""); OK($$); }
  | HAVING condition { $$ = sqlp_node(ps, 48, "HAVING [1]", {$2}); OK($$); }
  ;

union_option
  : %empty { $$ = sqlp_leaf(ps, 52, ""); OK($$); }
  | union_clause { $$ = sqlp_node(ps, 52, "[1]", {$1}); OK($$); }
  ;

union_clause
  : UNION query { $$ = sqlp_node(ps, 94, "UNION [1]", {$2}); OK($$); }
  | UNION ALL query { $$ = sqlp_node(ps, 94, "UNION ALL [1]", {$3}); OK($$); }
  ;

order_by_option
  : %empty { $$ = sqlp_leaf(ps, 50, ""); OK($$); }
  | ORDER BY sort_list
    { SqlTreeNode* clause = sqlp_node(ps, 55, "ORDER BY [1]", {$3}); OK(clause);
      $$ = sqlp_node(ps, 50, "[1]", {clause}); OK($$); }
  ;

insert_columns_option
  : %empty { $$ = sqlp_leaf(ps, 45, ""); OK($$); }
  | '(' column_list ')' { $$ = sqlp_node(ps, 45, "( [1] )", {$2}); OK($$); }
  ;

sort_list
  : sort_item { $$ = sqlp_node(ps, 81, "[1]", {$1}); OK($$); }
  | sort_list ',' sort_item { $$ = sqlp_node(ps, 81, "[1], [2]", {$1, $3}); OK($$); }
  ;

sort_item
  : unsigned_integer direction { $$ = sqlp_node(ps, 80, "[1] [2]", {$1, $2}); OK($$); }
  | column_reference direction { $$ = sqlp_node(ps, 80, "[1] [2]", {$1, $2}); OK($$); }
  ;

direction
  : %empty { $$ = sqlp_leaf(ps, 44, ""); OK($$); }
  | ASC { $$ = sqlp_leaf(ps, 44, "ASC"); OK($$); }
  | DESC { $$ = sqlp_leaf(ps, 44, "DESC"); OK($$); }
  ;

condition
  : %empty { $$ = sqlp_leaf(ps, 68, ""); OK($$); }
  | condition OR condition { $$ = sqlp_node(ps, 68, "[1] OR [2]", {$1, $3}); OK($$); }
  | condition AND condition { $$ = sqlp_node(ps, 68, "[1] AND [2]", {$1, $3}); OK($$); }
  | NOT condition { $$ = sqlp_node(ps, 68, "NOT [1]", {$2}); OK($$); }
  | '(' condition ')' { $$ = sqlp_node(ps, 68, "( [1] )", {$2}); OK($$); }
  | predicate { $$ = sqlp_node(ps, 68, "[1]", {$1}); OK($$); }
  ;

predicate
  : comparison { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | between { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | like { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | null_test { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | in_predicate { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | quantified { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | exists { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  | oj_comparison { $$ = sqlp_node(ps, 59, "[1]", {$1}); OK($$); }
  ;

oj_comparison
  : column_reference OJOP column_reference
    { SqlTreeNode* op = sqlp_leaf(ps, 56, $2); OK(op);
      $$ = sqlp_node(ps, 84, "[1] [2] [3]", {$1, op, $3}); OK($$); }
  ;

/* A subquery right of the operator is an expression's primary. */
comparison
  : expression comparison_operator expression
    { $$ = sqlp_node(ps, 14, "[1] [2] [3]", {$1, $2, $3}); OK($$); }
  ;

between
  : expression NOT BETWEEN expression AND expression
    { $$ = sqlp_node(ps, 6, "[1] NOT BETWEEN [2] AND [3]", {$1, $4, $6}); OK($$); }
  | expression BETWEEN expression AND expression
    { $$ = sqlp_node(ps, 6, "[1] BETWEEN [2] AND [3]", {$1, $3, $5}); OK($$); }
  ;

like
  : expression NOT LIKE like_pattern escape_option
    { $$ = sqlp_node(ps, 31, "[1] NOT LIKE [2] [3]", {$1, $4, $5}); OK($$); }
  | expression LIKE like_pattern escape_option
    { $$ = sqlp_node(ps, 31, "[1] LIKE [2] [3]", {$1, $3, $4}); OK($$); }
  ;

escape_option
  : %empty { $$ = sqlp_leaf(ps, 49, ""); OK($$); }
  | ESCAPECLAUSE { $$ = sqlp_wrapped_leaf(ps, 49, "[1]", 21, $1); OK($$); }
  | VOPEN ESCAPECLAUSE VCLOSE
    { SqlTreeNode* clause = sqlp_leaf(ps, 21, $2); OK(clause);
      $$ = sqlp_escape(ps, 49, "[1] [2] [3]", true, clause); OK($$); }
  | '{' ESCAPECLAUSE '}'
    { SqlTreeNode* clause = sqlp_leaf(ps, 21, $2); OK(clause);
      $$ = sqlp_escape(ps, 49, "[1] [2] [3]", false, clause); OK($$); }
  ;

null_test
  : column_reference IS NOT NUL { $$ = sqlp_node(ps, 33, "[1] IS NOT NULL", {$1}); OK($$); }
  | in_value IS NOT NUL { $$ = sqlp_node(ps, 33, "[1] IS NOT NULL", {$1}); OK($$); }
  | column_reference IS NUL { $$ = sqlp_node(ps, 33, "[1] IS NULL", {$1}); OK($$); }
  | in_value IS NUL { $$ = sqlp_node(ps, 33, "[1] IS NULL", {$1}); OK($$); }
  ;

in_predicate
  : expression NOT IN subquery { $$ = sqlp_node(ps, 26, "[1] NOT IN [2]", {$1, $4}); OK($$); }
  | expression IN subquery { $$ = sqlp_node(ps, 26, "[1] IN [2]", {$1, $3}); OK($$); }
  | expression NOT IN '(' value_list ')'
    { $$ = sqlp_node(ps, 26, "[1] NOT IN ( [2] )", {$1, $5}); OK($$); }
  | expression IN '(' value_list ')'
    { $$ = sqlp_node(ps, 26, "[1] IN ( [2] )", {$1, $4}); OK($$); }
  ;

value_list
  : in_value { $$ = sqlp_node(ps, 99, "[1]", {$1}); OK($$); }
  | value_list ',' in_value { $$ = sqlp_node(ps, 99, "[1], [2]", {$1, $3}); OK($$); }
  ;

quantified
  : expression comparison_operator ANY subquery
    { SqlTreeNode* q = sqlp_leaf(ps, 2, "ANY"); OK(q);
      $$ = sqlp_node(ps, 66, "[1] [2] [3] [4]", {$1, $2, q, $4}); OK($$); }
  | expression comparison_operator ALL subquery
    { SqlTreeNode* q = sqlp_leaf(ps, 2, "ALL"); OK(q);
      $$ = sqlp_node(ps, 66, "[1] [2] [3] [4]", {$1, $2, q, $4}); OK($$); }
  ;

exists
  : EXISTS subquery { $$ = sqlp_node(ps, 22, "EXISTS [1]", {$2}); OK($$); }
  ;

subquery
  : '(' SELECT set_quantifier select_list FROM from_list where_option group_by_option
    having_option ')'
    { $$ = sqlp_node(ps, 85, "( SELECT [1] [2] FROM [3] [4] [5] [6] )", {$3, $4, $6, $7, $8, $9});
      OK($$); }
  ;

expression
  : term { $$ = sqlp_node(ps, 23, "[1]", {$1}); OK($$); }
  | expression CONCAT term { $$ = sqlp_node(ps, 23, "[1] || [2]", {$1, $3}); OK($$); }
  | expression '+' term { $$ = sqlp_node(ps, 23, "[1] + [2]", {$1, $3}); OK($$); }
  | expression '-' term { $$ = sqlp_node(ps, 23, "[1] - [2]", {$1, $3}); OK($$); }
  | simple_case { $$ = sqlp_node(ps, 23, "[1]", {$1}); OK($$); }
  | searched_case { $$ = sqlp_node(ps, 23, "[1]", {$1}); OK($$); }
  ;

term
  : factor { $$ = sqlp_node(ps, 91, "[1]", {$1}); OK($$); }
  | term '*' factor { $$ = sqlp_node(ps, 91, "[1] * [2]", {$1, $3}); OK($$); }
  | term '/' factor { $$ = sqlp_node(ps, 91, "[1] / [2]", {$1, $3}); OK($$); }
  ;

factor
  : primary { $$ = sqlp_node(ps, 24, "[1]", {$1}); OK($$); }
  | '+' primary { $$ = sqlp_node(ps, 24, "+[1]", {$2}); OK($$); }
  | '-' primary { $$ = sqlp_node(ps, 24, "-[1]", {$2}); OK($$); }
  ;

primary
  : column_reference { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | parameter { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | literal { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | function_escape { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | function_call { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | set_function { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | subquery { $$ = sqlp_node(ps, 60, "[1]", {$1}); OK($$); }
  | USER { $$ = sqlp_leaf(ps, 60, "USER"); OK($$); }
  | '(' expression ')' { $$ = sqlp_node(ps, 60, "( [1] )", {$2}); OK($$); }
  ;

select_item
  : expression { $$ = sqlp_node(ps, 75, "[1]", {$1}); OK($$); }
  | expression as_option alias { $$ = sqlp_node(ps, 75, "[1] [2] [3]", {$1, $2, $3}); OK($$); }
  /* "table.*": written out token by token so that the parser reads on to
     the asterisk before it decides between a column reference and a table
     name. */
  | NAME '.' '*' { $$ = sqlp_star(ps, sqlp_table_name(ps, $1)); OK($$); }
  | NAME '.' NAME '.' '*' { $$ = sqlp_star(ps, sqlp_name2(ps, "[1].[2]", $1, $3)); OK($$); }
  | NAME '.' NAME '.' NAME '.' '*'
    { $$ = sqlp_star(ps, sqlp_name3(ps, "[1].[2].[3]", $1, $3, $5)); OK($$); }
  | NAME '.' '.' NAME '.' '*' { $$ = sqlp_star(ps, sqlp_name2(ps, "[1]..[2]", $1, $4)); OK($$); }
  | NAME ':' NAME '.' '*' { $$ = sqlp_star(ps, sqlp_name2(ps, "[1]:[2]", $1, $3)); OK($$); }
  | NAME ':' NAME '.' NAME '.' '*'
    { $$ = sqlp_star(ps, sqlp_name3(ps, "[1]:[2].[3]", $1, $3, $5)); OK($$); }
  | NAME '@' NAME ':' NAME '.' NAME '.' '*'
    { $$ = sqlp_star(ps, sqlp_link_owner_name(ps, $1, $3, $5, $7)); OK($$); }
  | NAME '@' NAME ':' NAME '.' '*' { $$ = sqlp_star(ps, sqlp_link_name(ps, $1, $3, $5)); OK($$); }
  ;

as_option
  : %empty { $$ = sqlp_leaf(ps, 43, ""); OK($$); }
  | AS { $$ = sqlp_leaf(ps, 43, "AS"); OK($$); }
  ;

in_value
  : parameter { $$ = sqlp_node(ps, 98, "[1]", {$1}); OK($$); }
  | literal { $$ = sqlp_node(ps, 98, "[1]", {$1}); OK($$); }
  | USER { $$ = sqlp_leaf(ps, 98, "USER"); OK($$); }
  ;

like_pattern
  : parameter { $$ = sqlp_node(ps, 58, "[1]", {$1}); OK($$); }
  | STRING { $$ = sqlp_leaf(ps, 58, $1); OK($$); }
  | USER { $$ = sqlp_leaf(ps, 58, "USER"); OK($$); }
  ;

set_function
  : SETFN '(' '*' ')' { $$ = sqlp_leaf(ps, 76, "COUNT (*)"); OK($$); }
  | SETFN '(' DISTINCT column_reference ')'
    { SqlTreeNode* name = sqlp_leaf(ps, 1, $1); OK(name);
      $$ = sqlp_node(ps, 76, "[1]( DISTINCT [2] )", {name, $4}); OK($$); }
  | SETFN '(' expression ')'
    { SqlTreeNode* name = sqlp_leaf(ps, 1, $1); OK(name);
      $$ = sqlp_node(ps, 76, "[1]( [2] )", {name, $3}); OK($$); }
  ;

literal
  : STRING { $$ = sqlp_leaf(ps, 32, $1); OK($$); }
  | DECIMAL { $$ = sqlp_leaf(ps, 32, $1); OK($$); }
  | FLOAT { $$ = sqlp_leaf(ps, 32, $1); OK($$); }
  | unsigned_integer { $$ = sqlp_node(ps, 32, "[1]", {$1}); OK($$); }
  | datetime_literal { $$ = sqlp_node(ps, 32, "[1]", {$1}); OK($$); }
  | HEX { $$ = sqlp_leaf(ps, 7, $1); OK($$); }
  ;

table_name
  : NAME { $$ = sqlp_table_name(ps, $1); OK($$); }
  | NAME '.' NAME { $$ = sqlp_name2(ps, "[1].[2]", $1, $3); OK($$); }
  | NAME '.' '.' NAME { $$ = sqlp_name2(ps, "[1]..[2]", $1, $4); OK($$); }
  | NAME ':' NAME { $$ = sqlp_name2(ps, "[1]:[2]", $1, $3); OK($$); }
  | NAME '.' NAME '.' NAME { $$ = sqlp_name3(ps, "[1].[2].[3]", $1, $3, $5); OK($$); }
  | NAME ':' NAME '.' NAME { $$ = sqlp_name3(ps, "[1]:[2].[3]", $1, $3, $5); OK($$); }
  | NAME '@' NAME
    { SqlTreeNode* table = sqlp_leaf(ps, 87, $1); OK(table);
      SqlTreeNode* link = sqlp_leaf(ps, 63, $3); OK(link);
      $$ = sqlp_node(ps, 88, "[1]@[2]", {table, link}); OK($$); }
  | NAME '.' NAME '@' NAME
    { SqlTreeNode* owner = sqlp_leaf(ps, 57, $1); OK(owner);
      SqlTreeNode* table = sqlp_leaf(ps, 87, $3); OK(table);
      SqlTreeNode* link = sqlp_leaf(ps, 63, $5); OK(link);
      $$ = sqlp_node(ps, 88, "[1].[2]@[3]", {owner, table, link}); OK($$); }
  | NAME '@' NAME ':' NAME { $$ = sqlp_link_name(ps, $1, $3, $5); OK($$); }
  | NAME '@' NAME ':' NAME '.' NAME
    { $$ = sqlp_link_owner_name(ps, $1, $3, $5, $7); OK($$); }
  ;

column_reference
  : NAME { $$ = sqlp_wrapped_leaf(ps, 11, "[1]", 10, $1); OK($$); }
  | NAME '.' NAME
    { SqlTreeNode* table = sqlp_leaf(ps, 87, $1); OK(table);
      SqlTreeNode* column = sqlp_leaf(ps, 10, $3); OK(column);
      $$ = sqlp_node(ps, 11, "[1].[2]", {table, column}); OK($$); }
  | NAME '.' NAME '.' NAME
    { SqlTreeNode* owner = sqlp_leaf(ps, 57, $1); OK(owner);
      SqlTreeNode* table = sqlp_leaf(ps, 87, $3); OK(table);
      SqlTreeNode* column = sqlp_leaf(ps, 10, $5); OK(column);
      $$ = sqlp_node(ps, 11, "[1].[2].[3]", {owner, table, column}); OK($$); }
  ;

alias : NAME { $$ = sqlp_leaf(ps, 9, $1); OK($$); } ;
cursor_name : NAME { $$ = sqlp_leaf(ps, 16, $1); OK($$); } ;
correlation_name : NAME { $$ = sqlp_leaf(ps, 15, $1); OK($$); } ;
function_name : NAME { $$ = sqlp_leaf(ps, 25, $1); OK($$); } ;
column_name : NAME { $$ = sqlp_leaf(ps, 10, $1); OK($$); } ;
parameter : '?' { $$ = sqlp_leaf(ps, 20, "?"); OK($$); } ;
unsigned_integer : INTEGER { $$ = sqlp_leaf(ps, 95, $1); OK($$); } ;
comparison_operator : COMPOP { $$ = sqlp_leaf(ps, 13, $1); OK($$); } ;

datetime_literal
  : date_escape { $$ = sqlp_node(ps, 35, "[1]", {$1}); OK($$); }
  ;

date_escape
  : VOPEN DATE VCLOSE
    { SqlTreeNode* t = sqlp_leaf(ps, 17, $2); OK(t);
      $$ = sqlp_escape(ps, 34, "[1] [2] [3]", true, t); OK($$); }
  | '{' DATE '}'
    { SqlTreeNode* t = sqlp_leaf(ps, 17, $2); OK(t);
      $$ = sqlp_escape(ps, 34, "[1] [2] [3]", false, t); OK($$); }
  | VOPEN TIME VCLOSE
    { SqlTreeNode* t = sqlp_leaf(ps, 92, $2); OK(t);
      $$ = sqlp_escape(ps, 40, "[1] [2] [3]", true, t); OK($$); }
  | '{' TIME '}'
    { SqlTreeNode* t = sqlp_leaf(ps, 92, $2); OK(t);
      $$ = sqlp_escape(ps, 40, "[1] [2] [3]", false, t); OK($$); }
  | VOPEN TIMESTAMP VCLOSE
    { SqlTreeNode* t = sqlp_leaf(ps, 93, $2); OK(t);
      $$ = sqlp_escape(ps, 41, "[1] [2] [3]", true, t); OK($$); }
  | '{' TIMESTAMP '}'
    { SqlTreeNode* t = sqlp_leaf(ps, 93, $2); OK(t);
      $$ = sqlp_escape(ps, 41, "[1] [2] [3]", false, t); OK($$); }
  ;

outer_join_escape
  : '{' OJ joined_table '}' { $$ = sqlp_escape(ps, 38, "[1] oj [2] [3]", false, $3); OK($$); }
  | VOPEN OJ joined_table VCLOSE { $$ = sqlp_escape(ps, 38, "[1] oj [2] [3]", true, $3); OK($$); }
  ;

function_escape
  : '{' FN function_call '}' { $$ = sqlp_escape(ps, 39, "[1] fn [2] [3]", false, $3); OK($$); }
  | VOPEN FN function_call VCLOSE { $$ = sqlp_escape(ps, 39, "[1] fn [2] [3]", true, $3); OK($$); }
  ;

function_call
  : function_name '(' argument_list ')' { $$ = sqlp_node(ps, 67, "[1]( [2] )", {$1, $3}); OK($$); }
  ;

argument_list
  : %empty { $$ = sqlp_leaf(ps, 3, ""); OK($$); }
  | expression { $$ = sqlp_node(ps, 3, "[1]", {$1}); OK($$); }
  | expression ',' argument_list { $$ = sqlp_node(ps, 3, "[1], [2]", {$1, $3}); OK($$); }
  | expression FROM expression { $$ = sqlp_node(ps, 3, "[1] FROM [2]", {$1, $3}); OK($$); }
  | expression IN expression { $$ = sqlp_node(ps, 3, "[1] IN [2]", {$1, $3}); OK($$); }
  ;

simple_case
  : CASE expression simple_when_list END
    { $$ = sqlp_node(ps, 77, "CASE [1] [2] END", {$2, $3}); OK($$); }
  ;

simple_when_list
  : simple_when { $$ = sqlp_node(ps, 78, "[1]", {$1}); OK($$); }
  | simple_when_list simple_when { $$ = sqlp_node(ps, 78, "[1] [2]", {$1, $2}); OK($$); }
  ;

simple_when
  : WHEN expression THEN expression { $$ = sqlp_node(ps, 79, "WHEN [1] THEN [2]", {$2, $4}); OK($$); }
  | ELSE expression { $$ = sqlp_node(ps, 79, "ELSE [1]", {$2}); OK($$); }
  ;

searched_case
  : CASE searched_when_list END { $$ = sqlp_node(ps, 69, "CASE [1] END", {$2}); OK($$); }
  ;

searched_when_list
  : searched_when { $$ = sqlp_node(ps, 70, "[1]", {$1}); OK($$); }
  | searched_when_list searched_when { $$ = sqlp_node(ps, 70, "[1] [2]", {$1, $2}); OK($$); }
  ;

searched_when
  : WHEN condition THEN expression { $$ = sqlp_node(ps, 71, "WHEN [1] THEN [2]", {$2, $4}); OK($$); }
  | ELSE expression { $$ = sqlp_node(ps, 71, "ELSE [1]", {$2}); OK($$); }
  ;

%%

void scsql_error(ScsqlParse* ps, const char* message) { scsql_Error(ps, message); }
