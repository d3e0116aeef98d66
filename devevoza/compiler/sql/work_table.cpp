// The work temp-table of a materialised query: its DEFINE tree (one field
// per select item, the sort index over the sort columns), compiled by the
// ordinary DEFINE TEMP-TABLE compiler, and the FROM and select list that
// read it afterwards.
#include "devevoza/compiler/sql/work_table.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/select_list.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

// Item positions tie this code together: select item i becomes the field leaf numbered i, and the
// field definitions, the sort keys and the new select list all find a column by that number.
// sqlsmMakeWorkTable drives the work. It describes the items and sort keys while the old FROM
// level is still current, compiles the definition, and only then swaps the level and resolves
// references to the new fields. sqlsmExpandArrayItems rewrites a select list in place and shifts
// positions, so numbers taken before it no longer fit. sqlsmResolveLocalField stands apart and
// describes a variable or temp-table field as a field reference record.
constexpr char kWorkTablePrefix[] = "sql-tt";
constexpr char kWorkIndexName[] = "sqlworki";
constexpr int16_t kTokNew = 6134;
constexpr int16_t kTokShared = 6094;
constexpr int16_t kTokDescend = 6396;
constexpr int16_t kTokAscend = 6198;
constexpr int16_t kTokCaseSensitive = 6437;
constexpr int16_t kSortItemNode = 10138;
constexpr size_t kSortPositionDigits = 5;
constexpr int kRefNodeSlots = 7;
constexpr int kSubscriptSlots = 2;
// Sized so that the column name falls in the last slot.
constexpr int16_t kSelectItemSlots = kSelectItemColumnName + 1;

// Option-node sizes: up to the last slot the field needs.
constexpr int16_t kOptionsPlain = 2, kOptionsExtent = 4, kOptionsColumnLabel = 8, kOptionsCaseSensitive = 9;

// What a work field takes from its select item.
struct WorkColumn {
  // Zero means no type was found; sqlsmWorkFieldDef refuses such a column.
  int type = 0;
  // The text pointers here are borrowed from the tree, the reference record or the schema texts;
  // nothing is copied until textLeaf builds the option leaves.
  const char* label = nullptr;
  const char* format = nullptr;
  const char* columnLabel = nullptr;
  // Stays 0 for expressions and subscripted references, and the field then gets no extent option.
  int extent = 0;
  bool caseSensitive = false;
};

// Follows single-child nonterminals (and the value slot of a select item)
// down to a field reference or a leaf.
ParseNode* followFirst(ParseNode* node) {
  while (node && isInteriorNode(node) && node->code != kNodeFieldReference) node = cmpChild(node, 0);
  // Only slot 0 is followed, whatever the child count, so a node with several children yields what
  // its first child leads to. The result is null when slot 0 is empty on the way.
  return node;
}

// followFirst stops at an interior node only when it is a field reference, so testing for an
// interior node is enough here.
ParseNode* fieldReferenceOf(ParseNode* node) {
  ParseNode* end = followFirst(node);
  return end && isInteriorNode(end) ? end : nullptr;
}

// Follows single-child wrappers only: an expression with operators is not
// a plain reference. The last select item passed on the way goes to
// `selectItem` when asked for.
ParseNode* singleChildDown(ParseNode* node, ParseNode** selectItem = nullptr) {
  while (node && isInteriorNode(node) && node->code != kNodeFieldReference) {
    // A select item may also hold a format and labels, so it is passed through slot 0 before the
    // child count is tested; otherwise an item with options would end the walk.
    if (node->code == kNodeSelectItem) {
      if (selectItem) *selectItem = node;
      node = cmpChild(node, 0);
      continue;
    }
    // A node with several children is returned itself, not null, so callers must check the code of
    // what they get.
    if (node->count != 1) return node;
    node = node->children[0];
  }
  return node;
}

// The label of an item that gives none: the first leaf down its first
// children, or "" when that path ends at a field reference.
const char* fallbackLabel(ParseNode* item) {
  // A field reference is an interior node, which is why it yields the empty label and not a name.
  const ParseNode* end = followFirst(item);
  return end && !isInteriorNode(end) ? cmpLeafText(end) : "";
}

// A field reference's column: the resolved field's type, format and
// labels; its extent when it stands alone without a subscript.
int referenceColumn(ParseNode* item, ParseNode* reference, WorkColumn* column) {
  // A reference that already carries its record is not resolved again.
  if (!cmpFieldRefRecord(reference) && smidnm(reference, nullptr, 1) != 0) return -1;
  const FieldRefRecord* record = cmpFieldRefRecord(reference);
  if (!record) return -1;
  column->type = record->dataType;
  column->format = record->format;
  column->label = record->label.text;
  // An SQL compile labels the column with the field name as written, not with the label from the
  // schema.
  column->columnLabel = cmpSqlCompile() ? cmpLeafText(cmpChild(reference, kRefField)) : record->columnLabel.text;
  // The walk must arrive at this very reference through wrappers alone; an operator on the way, or
  // a subscript, means a single value is read and the extent stays 0.
  const bool wholeField = singleChildDown(item) == reference && !cmpChild(reference, kRefSubscript);
  // A positive field number with a table means a schema field. Records from sqlsmResolveLocalField
  // hold the negated position, so they go to the variable branch below.
  if (record->fieldNumber > 0 && record->table) {
    FieldInfo info{};
    scFieldFromRecid(record->table->schema, record->fieldNumber, &info, record->table);
    // The schema's format text is fetched only when the record brought none, and an empty one is
    // ignored so that the type's default can still apply.
    if (!column->format) {
      FieldTexts texts{};
      scFieldAttrs(record->fieldNumber, record->table->schema ? record->table->schema->slot : 0, cmpTreePool(), &texts);
      if (texts.format && *texts.format) column->format = texts.format;
    }
    if (wholeField) column->extent = info.extent;
  } else if (const auto* variable = static_cast<const VariableEntry*>(record->entry);
             variable && wholeField && !(record->flags & kFieldRefWorkRecord)) {
    // Fields flagged as work records do not get here, so their extent is left at 0.
    column->extent = variable->extent;
  }
  column->caseSensitive = column->type == kTypeCharacter && (record->flags & kFieldRefCaseSensitive);
  // Last resort, after the record and the schema: the default format of the data type.
  if (!column->format) column->format = fmDefaultFormat(column->type);
  return 0;
}

// Fills the column from a reference when the item is a plain one, and from cmpExprColumnInfo
// otherwise. Returns -1 when either fails; on success the label is set, if only to an empty text.
int columnOf(ParseNode* item, WorkColumn* column) {
  // A select item's own format, label and column label come first.
  ParseNode* value = item && item->code == kNodeSelectItem ? cmpChild(item, 0) : item;
  ParseNode* reference = singleChildDown(value);
  if (reference && reference->code == kNodeFieldReference) {
    if (referenceColumn(item, reference, column) != 0) return -1;
    // The item cannot be null here, since a null item leads to no reference. The options overwrite
    // what the field supplied, so they have to be read after referenceColumn.
    if (item->code == kNodeSelectItem) {
      if (ParseNode* format = cmpChild(item, 1)) column->format = cmpLeafText(format);
      if (ParseNode* label = cmpChild(item, 2)) column->label = cmpLeafText(label);
      if (ParseNode* columnLabel = cmpChild(item, kSelectItemColumnName)) column->columnLabel = cmpLeafText(columnLabel);
    }
  } else if (cmpExprColumnInfo(item, &column->type, &column->label, &column->format, &column->columnLabel) != 0) {
    // The whole item is handed over, not just its value, so the select item's own options are
    // within reach of that call.
    return -1;
  }
  if (!column->label) column->label = fallbackLabel(item);
  return 0;
}

// Null becomes an empty text, so an option leaf can be built from a column that lacks the value.
ParseNode* textLeaf(const char* text) { return cmpNewLeaf(kTokWord, text ? text : "", nullptr); }

ParseNode* optionNode(const WorkColumn& column) {
  // The tests run from the largest size down, so the first hit has room for the smaller options
  // too. An extent of 12 alone gives 4 slots, with a column label 8, and a case-sensitive field
  // gets 9 whatever else it has.
  const int16_t slots = column.caseSensitive               ? kOptionsCaseSensitive
                        : column.columnLabel && *column.columnLabel ? kOptionsColumnLabel
                        : column.extent > 0                ? kOptionsExtent
                                                           : kOptionsPlain;
  ParseNode* options = cmpNewNode(slots, kDefaultNodeCode);
  options->children[kOptFormat] = textLeaf(column.format);
  options->children[kOptLabel] = textLeaf(column.label);
  if (column.extent > 0) options->children[kOptExtent] = textLeaf(std::to_string(column.extent).c_str());
  // The size test keeps the write inside the node; the text test is still needed because 9 slots
  // may have been chosen for case sensitivity alone.
  if (slots > kOptColumnLabel && column.columnLabel && *column.columnLabel)
    options->children[kOptColumnLabel] = textLeaf(column.columnLabel);
  if (column.caseSensitive) {
    // The mark is a one-child node around the leaf, unlike the other options, which are bare
    // leaves.
    ParseNode* mark = cmpNewNode(1, kDefaultNodeCode);
    mark->children[0] = cmpNewLeaf(kTokCaseSensitive, "CASE-SENSITIVE", nullptr);
    options->children[kOptCaseSensitive] = mark;
  }
  return options;
}

// The same names: equal without regard to case and trailing blanks, or
// both absent.
bool sameOptionalName(const ParseNode* a, const ParseNode* b) {
  // A name given on one side only is no match, so a sort key written with its table does not match
  // a select item written without one.
  if (!a || !b) return !a && !b;
  return cmpSameName(cmpLeafText(a), cmpLeafText(b));
}

// Direction is told by shape as well as by token: DESC sits in slot 1 of a two-slot node, ASC in
// slot 3 of a four-slot node.
ParseNode* orderNode(bool descending) {
  ParseNode* order = cmpNewNode(descending ? 2 : 4, kDefaultNodeCode);
  if (descending) order->children[1] = cmpNewLeaf(kTokDescend, "DESC", nullptr);
  else order->children[3] = cmpNewLeaf(kTokAscend, "ASC", nullptr);
  return order;
}

// The name leaf, fields and index become children as they are, without a copy. A null index leaves
// its slot empty, for a query without sorting.
ParseNode* defineTree(ParseNode* nameLeaf, ParseNode* fields, ParseNode* index) {
  ParseNode* define = cmpNewNode(9, kNodeDefineTempTable);
  define->children[kTtSlotName] = nameLeaf;
  define->children[kTtSlotNoUndo] = cmpNewLeaf(kTokNoUndo, "no-undo", nullptr);
  define->children[kTtSlotNew] = cmpNewLeaf(kTokNew, "new", nullptr);
  define->children[kTtSlotShared] = cmpNewLeaf(kTokShared, "shared", nullptr);
  define->children[kTtSlotTempTable] = cmpNewLeaf(0, "temp-table", nullptr);
  define->children[kTtSlotFields] = fields;
  define->children[kTtSlotIndexes] = index;
  return define;
}

// A FROM of the caller's code over the one table.
ParseNode* fromOver(int16_t code, const ParseNode* nameLeaf) {
  // Three levels are built, the FROM, its entry and the entry's part, with the table name at the
  // bottom. The name is copied because the original leaf already belongs to the DEFINE tree.
  ParseNode* part = cmpNewNode(1, kDefaultNodeCode);
  part->children[0] = cmpCopyTree(nameLeaf, cmpTreePool(), 0);
  ParseNode* entry = cmpNewNode(1, kDefaultNodeCode);
  entry->children[0] = part;
  ParseNode* from = cmpNewNode(1, code);
  from->children[0] = entry;
  return from;
}

// The whole-array reference an item reads: the reference at the end of its
// single-child nodes, with the last select item met on the way; none when
// the item ends elsewhere or the reference has a subscript.
ParseNode* wholeArrayReference(ParseNode* item, ParseNode** selectItem) {
  *selectItem = nullptr;
  ParseNode* node = singleChildDown(item, selectItem);
  const bool reference = node && isInteriorNode(node) && node->code == kNodeFieldReference;
  // The code test matters because the walk can also end at a leaf or at an expression with several
  // children.
  return reference && !cmpChild(node, kRefSubscript) ? node : nullptr;
}

// The column name of element `element`: the field's column label, else its
// label, else the name written (always the name written for the embedded
// SQL interface), then "[element]".
ParseNode* elementColumnName(const ParseNode* reference, const FieldRefRecord* record, int element) {
  const char* written = cmpLeafText(cmpChild(reference, kRefField));
  const char* name = written;
  if (!cmpSqlCompile()) {
    if (record->columnLabel.text && *record->columnLabel.text) name = record->columnLabel.text;
    else if (record->label.text && *record->label.text) name = record->label.text;
  }
  const std::string text = std::string(name) + "[" + std::to_string(element) + "]";
  // The limit covers the brackets and digits too: a label Qty with element 3 gives Qty[3], which
  // counts as 6 characters.
  if (text.size() > static_cast<size_t>(kSqldaNameMax)) {
    msgn(kMsgColumnNameTooLong, {name, element, kSqldaNameMax});
    return nullptr;
  }
  return cmpNewLeaf(kTokString, text.c_str(), nullptr);
}

// One element's item: a copy of the reference with the constant subscript,
// in a select item that keeps the original item's options or names the
// element.
ParseNode* elementItem(const ParseNode* reference, const FieldRefRecord* record, const ParseNode* selectItem,
                       int element) {
  // A reference written without a subscript may be too short for one, so the copy has at least
  // enough slots to reach kRefSubscript.
  const int16_t slots = reference->count > kRefSubscript ? reference->count : static_cast<int16_t>(kRefSubscript + 1);
  ParseNode* copy = cmpNewNode(slots, kNodeFieldReference);
  // Copying starts at slot 1, so whatever slot 0 of the original holds is not carried over. The
  // subscript slot is empty in the original, as wholeArrayReference made sure.
  for (int i = 1; i < reference->count; ++i) copy->children[i] = cmpCopyTree(reference->children[i], cmpTreePool(), 0);
  ParseNode* subscript = cmpNewNode(kSubscriptSlots, kDefaultNodeCode);
  subscript->children[0] = cmpWrapExpression(cmpNewLeaf(kTokInteger, std::to_string(element).c_str(), nullptr));
  copy->children[kRefSubscript] = subscript;
  // The item's slot count decides, not whether the slots are filled. With options kept, every
  // element carries a copy of the same ones and no element name is generated.
  const bool keepOptions = selectItem && selectItem->count > 1;
  ParseNode* item = cmpNewNode(keepOptions ? selectItem->count : kSelectItemSlots, kNodeSelectItem);
  item->children[0] = cmpWrapExpression(copy);
  if (keepOptions) {
    for (int i = 1; i < selectItem->count; ++i) item->children[i] = cmpCopyTree(selectItem->children[i], cmpTreePool(), 0);
    return item;
  }
  item->children[kSelectItemColumnName] = elementColumnName(reference, record, element);
  // A name that was too long has been reported already; the null passes the failure up and ends
  // the expansion.
  return item->children[kSelectItemColumnName] ? item : nullptr;
}

}  // namespace

// Replaces each whole-array item by one item per element. With items a and b, where b has 3
// elements, the list becomes a, b[1], b[2], b[3]. Returns 0 also when there is nothing to expand,
// and -1 on failure, in which case the list keeps its items because the new ones are gathered
// aside first.
int sqlsmExpandArrayItems(ParseNode* selectList) {
  std::vector<ParseNode*> items;
  for (int i = 0; selectList && i < selectList->count; ++i) {
    ParseNode* item = selectList->children[i];
    ParseNode* selectItem = nullptr;
    ParseNode* reference = item ? wholeArrayReference(item, &selectItem) : nullptr;
    if (reference && !cmpFieldRefRecord(reference) && smidnm(reference, nullptr, 1) != 0) return -1;
    const FieldRefRecord* record = reference ? cmpFieldRefRecord(reference) : nullptr;
    // The count comes from the resolved record's subscript, so the reference has to be resolved
    // before this point.
    const int extent = record && record->subscript ? record->subscript->count : 0;
    if (extent <= 1) {
      items.push_back(item);
      continue;
    }
    for (int element = 1; element <= extent; ++element) {
      ParseNode* expanded = elementItem(reference, record, selectItem, element);
      if (!expanded) return -1;
      items.push_back(expanded);
    }
  }
  // Each expanded item adds at least two in place of one, so an equal size proves that nothing was
  // expanded.
  if (!selectList || static_cast<int>(items.size()) == selectList->count) return 0;
  // The node must grow before the items are written back, since there are more of them than it had
  // children.
  cmpResizeNode(static_cast<int16_t>(items.size()), selectList);
  for (size_t i = 0; i < items.size(); ++i) selectList->children[i] = items[i];
  return 0;
}

// Builds the definition of one work field. The number, counted from 1, supplies the name, so sort
// keys and the new select list reach the field by passing the same number to cmpNewSqlFieldLeaf.
// Null when the item cannot be described or has no type.
ParseNode* sqlsmWorkFieldDef(int number, ParseNode* item) {
  WorkColumn column;
  if (columnOf(item, &column) != 0 || column.type == 0) return nullptr;
  ParseNode* field = cmpNewNode(3, kNodeDefineVariable);
  field->children[kSlotName] = cmpNewSqlFieldLeaf(number);
  const char* typeName = cmpLookupAttrValue(column.type, cmpContext());
  // The leaf's code is the data type number itself; the type name is only its text.
  field->children[kSlotType] = cmpNewLeaf(static_cast<int16_t>(column.type), typeName ? typeName : "", nullptr);
  field->children[kSlotOptions] = optionNode(column);
  return field;
}

// Maps a sort item to the work field that holds its value, by position or by matching a select
// item. An integer 2 gives the second field; a reference gives the first select item with the same
// field and table names. Null on failure.
ParseNode* sqlsmSortKeyColumn(ParseNode* sortItem, ParseNode* selectList) {
  ParseNode* expression = sortItem && sortItem->code == kSortItemNode ? cmpChild(sortItem, 0) : sortItem;
  ParseNode* end = followFirst(expression);
  const int columns = selectList ? selectList->count : 0;
  if (end && !isInteriorNode(end) && end->code == kTokInteger) {
    const char* digits = cmpLeafText(end);
    // Limiting the length keeps strtol far from overflow. A longer text such as 100000 counts as 0
    // and is rejected with the positions outside 1 to the column count.
    const long number = std::strlen(digits) <= kSortPositionDigits ? std::strtol(digits, nullptr, 10) : 0;
    if (number <= 0 || number > columns) {
      cmpMarkSource(end);
      msgn(kMsgOrderPosition, {digits});
      return nullptr;
    }
    return cmpNewSqlFieldLeaf(static_cast<int>(number));
  }
  ParseNode* reference = fieldReferenceOf(expression);
  if (!reference) {
    cmpMarkSource(expression);
    msgn(kMsgSortItemNotColumn);
    return nullptr;
  }
  for (int i = 0; i < columns; ++i) {
    const ParseNode* candidate = fieldReferenceOf(selectList->children[i]);
    // Names are compared as written in slots for field and table; the database slot plays no part.
    // The first match wins, so a column selected twice sorts by its earlier field.
    if (candidate && sameOptionalName(cmpChild(candidate, kRefField), cmpChild(reference, kRefField)) &&
        sameOptionalName(cmpChild(candidate, kRefTable), cmpChild(reference, kRefTable)))
      return cmpNewSqlFieldLeaf(i + 1);
  }
  // No message is given here for a column absent from the select list; sqlsmWorkIndex reports it.
  return nullptr;
}

// Builds the index definition with one key per sort item, in sort order, which makes the first
// item the leading key. Returns 1 on success, not 0, and sets the output only then.
int sqlsmWorkIndex(ParseNode** index, ParseNode* sortList, ParseNode* selectList) {
  const int keys = sortList ? sortList->count : 0;
  // The name takes slot 0, slot 1 stays unfilled and the keys start at slot 2. Sorting by 2 DESC,
  // 1 gives 4 slots: field 2 descending in slot 2, field 1 ascending in slot 3.
  ParseNode* definition = cmpNewNode(static_cast<int16_t>(keys + 2), kNodeWorkIndex);
  definition->children[0] = cmpNewLeaf(kTokWord, kWorkIndexName, nullptr);
  for (int i = 0; i < keys; ++i) {
    ParseNode* item = sortList->children[i];
    ParseNode* column = item ? sqlsmSortKeyColumn(item, selectList) : nullptr;
    if (!column) {
      msgn(kMsgSortColumnMissing);
      return -1;
    }
    // A sort item that is a bare expression has no direction slot and sorts ascending.
    const ParseNode* mark = item->code == kSortItemNode ? cmpChild(item, 1) : nullptr;
    const bool descending = mark && mark->code == kTokDescend;
    ParseNode* key = cmpNewNode(2, kNodeWorkIndexField);
    key->children[0] = column;
    key->children[1] = orderNode(descending);
    definition->children[2 + i] = key;
  }
  ParseNode* list = cmpNewNode(1, kNodeWorkIndexList);
  list->children[0] = definition;
  *index = list;
  return 1;
}

// Both leaves are put into the new node uncopied, so each call needs leaves of its own. The table
// must already be on a current FROM level, or the reference does not resolve and null is returned.
ParseNode* sqlsmWorkFieldRef(ParseNode* tableName, ParseNode* fieldName) {
  ParseNode* reference = cmpNewNode(kRefNodeSlots, kNodeFieldReference);
  reference->children[kRefField] = fieldName;
  reference->children[kRefTable] = tableName;
  return smidnm(reference, nullptr, 1) == 0 ? reference : nullptr;
}

ParseNode* sqlsmMakeWorkTable(ParseNode** from, ParseNode** selectList, ParseNode* sortList, int sortFlags) {
  ParseNode* items = *selectList;
  const int count = items ? items->count : 0;
  ParseNode* fields = cmpNewNode(static_cast<int16_t>(count), kNodeWorkFieldList);
  for (int i = 0; i < count; ++i) {
    // The items still refer to the query's own tables, so they have to be described before the
    // FROM level is replaced below.
    fields->children[i] = sqlsmWorkFieldDef(i + 1, items->children[i]);
    if (!fields->children[i]) return nullptr;
  }
  ParseNode* index = nullptr;
  // Sort positions and names are matched against the original items, whose order the work fields
  // share.
  if (sortList && sqlsmWorkIndex(&index, sortList, items) != 1) return nullptr;
  ParseNode* nameLeaf = cmpNewTempNameLeaf(kWorkTablePrefix);
  ParseNode* define = defineTree(nameLeaf, fields, index);
  // The table has to be defined before a FROM can name it.
  if (cmpDefineStmt(define) != 0) return nullptr;

  // The query now reads the work table: its FROM level is replaced.
  CompileContext* context = cmpContext();
  ParseNode* newFrom = fromOver((*from)->code, nameLeaf);
  // The query's own level is taken off first, so the new one is built on the enclosing level and
  // fields of the old tables are no longer found through it.
  if (context->sortSpecs) context->sortSpecs = context->sortSpecs->enclosing;
  if (cmpBuildSortSpec(newFrom, &context->sortSpecs, &context->tableRefs, sortFlags, nullptr) != 0) return nullptr;
  *from = newFrom;

  ParseNode* list = cmpNewNode(static_cast<int16_t>(count), items->code);
  for (int i = 0; i < count; ++i) {
    // Every reference gets its own copy of the table name, because sqlsmWorkFieldRef keeps the
    // leaf it is given.
    list->children[i] = sqlsmWorkFieldRef(cmpCopyTree(nameLeaf, cmpTreePool(), 0), cmpNewSqlFieldLeaf(i + 1));
    if (!list->children[i]) return nullptr;
  }
  *selectList = list;
  // The compiled DEFINE tree is handed back; null stands for a failure in one of the steps.
  return define;
}

// Looks up a reference among the temp-table fields or variables of the compile and builds its
// record by hand. Null means that nothing matched; no message is given here.
FieldRefRecord* sqlsmResolveLocalField(ParseNode* reference) {
  const char* fieldName = cmpLeafText(cmpChild(reference, kRefField));
  const ParseNode* tableLeaf = cmpChild(reference, kRefTable);
  VariableEntry* found = nullptr;
  int16_t tableId = -1;
  NamedEntry* definition = nullptr;
  if (tableLeaf) {
    // A temp-table field answers to its exact name only.
    definition = cmpFindTempTableDef(cmpLeafText(tableLeaf));
    // A table name that is no temp-table ends the search; variables are not tried, even if one has
    // the field's name.
    if (!definition) return nullptr;
    // Temp-table fields sit in the same chain as variables, so the flag and the table id together
    // pick out those of this table.
    for (VariableEntry* field = cmpBlockContext()->variables; field && !found; field = field->next)
      if ((field->flags & kVarTableField) && field->scopeId == definition->tableId && cmpSameName(field->name, fieldName))
        found = field;
    tableId = definition->tableId;
  } else {
    // The search goes from the current block outwards, so an inner variable hides an outer one of
    // the same name. Table fields are skipped because they answer only with their table named.
    for (BlockContext* routine = cmpBlockContext(); routine && !found; routine = routine->enclosing)
      for (VariableEntry* variable = routine->variables; variable && !found; variable = variable->next)
        if (!(variable->flags & kVarTableField) && cmpSameName(variable->name, fieldName)) found = variable;
    if (found) tableId = found->sharingRecord ? found->sharingRecord->tableId : found->scopeId;
  }
  if (!found) return nullptr;
  // Some members are never set and the flags are only OR-ed into, so this relies on the arena
  // handing out zeroed memory.
  auto* record = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
  record->dataType = found->dataType;
  record->position = record->ordinal = found->position;
  // The negated position marks the field as local: position 3 gives -3, which fails the
  // positive-number test in referenceColumn.
  record->fieldNumber = -found->position;
  record->bufferNumber = tableId;
  record->decimals = found->decimals;
  record->entry = found;
  record->keyLength = 2;
  record->queryNumber = -1;
  record->definition = definition;
  record->name.text = found->name;
  record->label = found->label;
  record->columnLabel = found->columnLabel;
  record->format = found->format.text;
  record->formatAttr = found->format.attr;
  // Only a field found through its temp-table is marked so; a plain variable keeps the flag clear,
  // and referenceColumn then takes its extent.
  if (definition) record->flags |= kFieldRefWorkRecord;
  if (found->dataType == kTypeCharacter && (found->flags & kVarCaseSensitive)) record->flags |= kFieldRefCaseSensitive;
  return record;
}
