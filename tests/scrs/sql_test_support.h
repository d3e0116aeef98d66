// Helpers of the SQL analyser's tests: an analysis that clears itself, the
// query results as short strings, and the shape of a tree for comparing
// two parses.
#pragma once

#include <string>
#include <vector>

#include "scrs/sql_analyser.h"

namespace sqlt {

// The splice marker shown as "#" so that expected texts stay readable.
inline std::string visible(const char* text) {
  std::string out = text ? text : "";
  for (size_t at; (at = out.find(SCR_SPLICE_MARKER)) != std::string::npos;) out.replace(at, 3, "#");
  return out;
}

struct Analysis : ScrScopedAnalysis {
  int analyse(const std::string& sql, int structureOnly = 0, int keepQualifiers = 1) {
    return SCR_AnalyseSQL(&a, sql.c_str(), structureOnly, keepQualifiers);
  }
  std::string text() const { return a.root ? visible(a.root->text) : ""; }
  SqlAnalysis* operator->() { return &a; }
  SqlAnalysis* get() { return &a; }
};

// Runs a query into a fresh array of T and formats each item.
template <typename T, typename Query, typename Format>
std::vector<std::string> query_items(Query query, VArrayItemFree destructor, Format format,
                                     int* result) {
  VArray* array = VArray_New(sizeof(T));
  const int r = query(array);
  if (result) *result = r;
  std::vector<std::string> out;
  for (int32_t i = 0; i < array->count; ++i) out.push_back(format(VArray_Item<T>(array, i)));
  VArray_Free(&array, destructor);
  return out;
}

// "qualifier|owner|name|correlation" per table.
inline std::vector<std::string> tables(SqlAnalysis* a, int keepQualifiers, int* result = nullptr) {
  return query_items<SqlTableRef>(
      [&](VArray* array) { return SCR_TablesGet(a, array, keepQualifiers); }, SCR_TableRefFree,
      [](const SqlTableRef& t) {
        return std::string(t.qualifier) + "|" + t.owner + "|" + t.name + "|" + t.correlation;
      },
      result);
}

// "1:", "2:table", "3:text" or "4:owner|table|column" per item.
inline std::vector<std::string> select_items(SqlAnalysis* a, int* result = nullptr) {
  return query_items<SqlSelectItem>(
      [&](VArray* array) { return SCR_SelectListGet(a, array); }, SCR_SelectItemFree,
      [](const SqlSelectItem& item) {
        std::string s = std::to_string(item.kind) + ":";
        if (item.kind == SQL_ITEM_TABLE_ALL) s += item.names[SQL_NAME_TABLE];
        if (item.kind == SQL_ITEM_EXPRESSION) s += item.text;
        if (item.kind == SQL_ITEM_COLUMN)
          s += std::string(item.names[SQL_NAME_OWNER]) + "|" + item.names[SQL_NAME_TABLE] + "|" +
               item.names[SQL_NAME_COLUMN];
        return s;
      },
      result);
}

// "owner|table|column" or "#n", then " DESC" when descending, per item.
inline std::vector<std::string> order_items(SqlAnalysis* a, int* result = nullptr) {
  return query_items<SqlOrderItem>(
      [&](VArray* array) { return SCR_OrderByGet(a, array); }, SCR_OrderItemFree,
      [](const SqlOrderItem& item) {
        std::string s = item.text ? std::string(item.names[SQL_NAME_OWNER]) + "|" +
                                        item.names[SQL_NAME_TABLE] + "|" +
                                        item.names[SQL_NAME_COLUMN]
                                  : "#" + std::to_string(item.columnNumber);
        return s + (item.descending ? " DESC" : "");
      },
      result);
}

// Every node's kind in pre-order, with each leaf's text.
inline std::string shape(SqlTreeNode* root) {
  std::string out;
  tree_Walk(
      root,
      [](SqlTreeNode* node, void* context) {
        auto& s = *static_cast<std::string*>(context);
        s += std::to_string(node->kind);
        if (!node->tmpl) s += "'" + std::string(node->text) + "'";
        s += ' ';
        return 1;
      },
      &out);
  return out;
}

}  // namespace sqlt
