// The bracket plan of a record: the reduced term tree as compact plan nodes,
// the low and high key record of every candidate, the key list naming them
// by ordinal, and the index hints.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/session/messages.h"

namespace {

// Plan node bytes.
constexpr uint8_t kPlanAnd = 0x01;
constexpr uint8_t kPlanOr = 0x02;
constexpr uint8_t kPlanDirect = 0x10;
constexpr uint8_t kPlanWord = 0x20;
// Written alone, this byte is the whole node of a tree part without a candidate; in the head of a
// group or candidate it is combined with the other bits.
constexpr uint8_t kPlanScan = 0x40;
constexpr uint8_t kPlanAllEqual = 0x80;

// Key record flags.
constexpr uint8_t kKeyFillLow = 0x01;
constexpr uint8_t kKeyFillHigh = 0x02;
constexpr uint8_t kKeyPrefix = 0x04;
constexpr uint8_t kKeyPartial = 0x08;
constexpr uint8_t kKeyContains = 0x20;
constexpr uint16_t kKeyLastDescending = 0x8000;

// Compile context flags: the foreign-database query pool is in use, and
// comparisons stay in the WHERE code.
constexpr uint16_t kContextForeignQuery = 0x800;
constexpr uint16_t kContextKeepWhere = 0x40;

struct FamilyRow {
  const char* typeName;
  int family;
};
// Names must match in full. Family 1 key records carry an array of field positions, family 2 keeps
// its comparisons in the WHERE code, and a name not listed is family 0.
constexpr FamilyRow kFamilies[] = {
    {"RMS", 1},   {"CISAM", 1},  {"NETISAM", 1}, {"CTOSISAM", 1},  {"AS400", 1},
    {"SYB10", 2}, {"ORACLE", 2}, {"ODBC", 2},    {"MSSQLSRV", 2}, {"DB2-DRDA", 2},
};

void put16(std::vector<uint8_t>* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}
void append16(std::vector<uint8_t>* bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

// The operand is the term's key ordinal, not the value itself, stored low byte first after the
// four head bytes written here: ordinal 300 (0x012C) gives cell[4] = 0x2C and cell[5] = 0x01.
SegHandle cmpKeyValueCell(const WhereTerm* term) {
  const uint32_t size = rcCellHeadSize(1) + 4;
  auto* cell = static_cast<uint8_t*>(rcEcodeAlloc(size));
  cell[0] = static_cast<uint8_t>(term->dataType);
  cell[1] = kOpParameter;
  cell[2] = 4;  // the operand's length
  cell[4] = static_cast<uint8_t>(term->keyOrdinal);
  cell[5] = static_cast<uint8_t>(term->keyOrdinal >> 8);
  return rcEcodeHandle(cell);
}

namespace {

// The term's value cell, made once so that both key records share it; 0
// after message 46 (an integer field is never bracketed by a decimal).
SegHandle termValue(WhereTerm* term) {
  if (term->dataType == kTypeInteger && term->valueType == kTypeDecimal) {
    msgn(kMsgKeyValueType);
    return 0;
  }
  if (term->keyOrdinal > 0 && term->value == 0) term->value = cmpKeyValueCell(term);
  return term->value;
}

// A query's records (its key counter, hint mode and kept WHERE) come with
// the query compiler.
int queryNotBuilt() {
  cmpStopNotBuilt("The bracket plan of a query's record");
  return -1;
}

// State of one walk over the reduced tree. The plan bytes go to the vector handed down the
// recursion, while the ordinals, hints and key list collect here and are read by cmpIndexSelect
// once the walk has succeeded.
struct PlanWriter {
  BufferEntry* buffer;
  const char* typeName;
  QueryEntry* query;
  uint16_t nextOrdinal;
  std::string hints;
  std::vector<std::pair<uint16_t, SegHandle>> keyList;

  // The limit is tested before the text is added, so the result may pass it by one hint: 499
  // characters plus the 12 of a whole-index hint give 511, and 505 plus the 6 of the ROWID hint
  // give 511 as well.
  void hint(const std::string& text, size_t below) {
    if (hints.size() < below) hints += text;
  }

  // Appends the node's bytes; false after a message.
  bool node(TermNode* node, std::vector<uint8_t>* out) {
    if (node->kind == kTermOr || node->kind == kTermAnd) return group(static_cast<TermGroup*>(node), out);
    if (node->kind != kTermCandidate) {
      out->push_back(kPlanScan);
      hint(",WHOLE-INDEX", 500);
      return true;
    }
    auto* candidate = static_cast<IndexCandidate*>(node);
    if (candidate->flags & kTermDirect) {
      // A direct fetch has no key records: its four bytes hold the head, a zero and the ordinal of
      // the value term, taken from the bracket when one has been built.
      const WhereTerm* value = candidate->bracket ? candidate->bracket->equal[0] : candidate->match.equal[0];
      out->push_back(kPlanAllEqual | kPlanDirect);
      out->push_back(0);
      append16(out, static_cast<uint16_t>(value ? value->keyOrdinal : 0));
      hint(",ROWID", 506);
      return true;
    }
    return candidateNode(candidate, out);
  }

  bool group(TermGroup* group, std::vector<uint8_t>* out) {
    // The file-system type of that name walks one index per AND group.
    if (group->kind == kTermAnd && !(group->flags & kTermWordIndex) && std::strcmp(typeName, "AS400") == 0)
      return node(group->first, out);
    int count = 0;
    for (TermNode* child = group->first; child; child = child->next) ++count;
    uint8_t head = group->kind == kTermOr ? kPlanOr : kPlanAnd;
    if (group->flags & kTermAllEqual) head |= kPlanAllEqual;
    if (group->flags & kTermWordIndex) head |= kPlanWord;
    if (group->flags & kTermUnusable) head |= kPlanScan;
    if (group->flags & kTermDirect) head |= kPlanDirect;
    out->push_back(head);
    out->push_back(static_cast<uint8_t>(count));
    const size_t sizes = out->size();
    // Room for a 16-bit size for each child but the last, filled in as the children are written.
    // Three children reserve four bytes; a group of one child reserves none.
    out->resize(sizes + 2 * static_cast<size_t>(count > 0 ? count - 1 : 0), 0);
    int at = 0;
    for (TermNode* child = group->first; child; child = child->next, ++at) {
      // Positions are kept as offsets because writing a child can grow the vector and move its
      // bytes.
      const size_t start = out->size();
      if (!node(child, out)) return false;
      // Two bracketed candidates of 8 bytes each make a group of 20 bytes: head, count, one size
      // slot holding 8, then the two nodes.
      if (at < count - 1) put16(out, sizes + 2 * static_cast<size_t>(at), static_cast<uint16_t>(out->size() - start));
    }
    return true;
  }

  // Writes the 8 bytes of an indexed candidate: head, CONTAINS ordinal, two zero bytes, then the
  // low and high key ordinals. The bracket must have been filled by cmpBuildBrackets before; a
  // whole-index candidate has an empty one and still gets two key records.
  bool candidateNode(IndexCandidate* candidate, std::vector<uint8_t>* out) {
    uint8_t head = 0;
    if (candidate->flags & kTermAllEqual) head |= kPlanAllEqual;
    if (candidate->flags & kTermWordIndex) head |= kPlanWord;
    if (candidate->flags & kTermUnusable) {
      head |= kPlanScan;
      hint(" WHOLE-INDEX", 500);
    }
    const IndexBracket* bracket = candidate->bracket;
    const WhereTerm* word = (candidate->flags & kTermWordIndex) && bracket ? bracket->equal[0] : nullptr;
    KeyRecordHead* low = nullptr;
    KeyRecordHead* high = nullptr;
    if (!bracket || cmpKeyRecords(&low, &high, typeName, buffer, bracket, query) != 0) return false;
    // The low record is numbered first, so a pair is consecutive: without a companion the first
    // candidate gets 1 and 2, the next 3 and 4.
    const uint16_t lowOrdinal = addKey(low);
    const uint16_t highOrdinal = addKey(high);
    out->push_back(head);
    out->push_back(static_cast<uint8_t>(word ? word->containsOrdinal : 0));
    append16(out, 0);
    append16(out, lowOrdinal);
    append16(out, highOrdinal);
    return true;
  }

  uint16_t addKey(const KeyRecordHead* record) {
    const uint16_t ordinal = nextOrdinal++;
    keyList.emplace_back(ordinal, rcAcodeHandle(record));
    return ordinal;
  }
};

}  // namespace

int cmpDbFamily(const char* typeName) {
  for (const FamilyRow& row : kFamilies)
    if (std::strcmp(typeName, row.typeName) == 0) return row.family;
  return 0;
}

// Builds both records side by side, component by component, then settles which comparisons the
// WHERE code still evaluates, and last sets the fill after the final component. The output
// pointers are set on success alone, and a failing value returns before any comparison in the tree
// is changed.
int cmpKeyRecords(KeyRecordHead** lowOut, KeyRecordHead** highOut, const char* typeName, BufferEntry* buffer,
                  const IndexBracket* bracket, QueryEntry* query) {
  if (query) return queryNotBuilt();
  const int family = cmpDbFamily(typeName);
  const bool as400 = std::strcmp(typeName, "AS400") == 0;
  CompileContext* context = cmpContext();
  if (as400 && (context->flagWord & kContextForeignQuery)) {
    cmpStopNotBuilt("The pointer form of key records");
    return -1;
  }
  const int count = bracket->count;
  // Ten bytes plus a two-byte handle per component, but at least 12: counts 0 and 1 both take 12
  // bytes, count 3 takes 16.
  const size_t size = std::max<size_t>(12, 10 + 2 * static_cast<size_t>(count));
  auto* low = static_cast<KeyRecordHead*>(rcAcodeAlloc(size));
  auto* high = static_cast<KeyRecordHead*>(rcAcodeAlloc(size));
  const DbCacheEntry* db = buffer->table ? buffer->table->schema : nullptr;
  const DbRefEntry* reference = db ? cmpGetDbRefEntry(db, nullptr) : nullptr;
  if (db && !reference) return -1;
  low->dbRef = high->dbRef = static_cast<int16_t>(reference ? reference->id : 0);
  if (bracket->partial) {
    low->flags |= kKeyPartial;
    high->flags |= kKeyPartial;
  }
  // An empty bracket spans the whole index: no values, just a low fill in one record and a high
  // fill in the other.
  if (count == 0) {
    low->components = high->components = 1;
    low->flags |= kKeyFillLow;
    high->flags |= kKeyFillHigh;
    *lowOut = low;
    *highOut = high;
    return 0;
  }
  uint16_t* descriptions = nullptr;
  if (family == 1) {
    descriptions = static_cast<uint16_t*>(rcAcodeAlloc(2 * static_cast<size_t>(count)));
    // For family 1 this member holds the handle of one position array shared by both records; for
    // the other families it is a bit mask of the descending components. The mask must therefore
    // not be touched for family 1 below.
    low->descending = high->descending = rcAcodeHandle(descriptions);
  }
  auto* lowValues = reinterpret_cast<SegHandle*>(low + 1);
  auto* highValues = reinterpret_cast<SegHandle*>(high + 1);
  for (int i = 0; i < count; ++i) {
    // An equality supplies both ends of its component; otherwise each end has its own range term
    // or none.
    WhereTerm* lowTerm = bracket->equal[i] ? bracket->equal[i] : bracket->low[i];
    WhereTerm* highTerm = bracket->equal[i] ? bracket->equal[i] : bracket->high[i];
    const bool descending = bracket->order[i] == 'j';
    if (descriptions) {
      const WhereTerm* any = lowTerm ? lowTerm : highTerm;
      descriptions[i] = static_cast<uint16_t>(any ? any->position : 0);
    }
    struct Side {
      KeyRecordHead* record;
      SegHandle* values;
      WhereTerm* term;
      bool isLow;
    };
    // The sides are copied by the loop, but they hold pointers, so the writes reach the two
    // records.
    for (Side side : {Side{low, lowValues, lowTerm, true}, Side{high, highValues, highTerm, false}}) {
      if (!side.term) {
        side.record->flags |= side.isLow ? kKeyFillLow : kKeyFillHigh;
        continue;
      }
      if (side.term->op == kOpContains) side.record->flags |= kKeyContains;
      if (family != 1 && descending) side.record->descending |= static_cast<uint16_t>(1u << i);
      if (as400 && descending && i == count - 1) side.record->caseSensitive |= kKeyLastDescending;
      if (bracket->caseSensitive[i]) side.record->caseSensitive |= static_cast<uint16_t>(1u << i);
      const SegHandle value = termValue(side.term);
      if (value == 0) return -1;
      side.values[i] = value;
      // The prefix mark of a BEGINS goes on the end that has to take in all longer values: the
      // high record on an ascending component, the low record on a descending one.
      if (side.term->op == kOpBegins && side.isLow == descending) side.record->flags |= kKeyPrefix;
    }
  }
  // The comparisons the bracket covers are not evaluated again, except on
  // server types (and where the compile asks to keep them).
  const bool keepWhere = family == 2 || (context->flagWord & kContextKeepWhere);
  for (int i = 0; i < count; ++i)
    for (WhereTerm* term : {bracket->low[i], bracket->high[i], bracket->equal[i]}) {
      if (!term || !term->comparison) continue;
      if (!keepWhere) {
        // Terms are marked consumed by cmpFillBracket for a top-level bracket alone, so
        // comparisons bracketed inside an AND or OR group stay in the WHERE code, as does
        // CONTAINS.
        if ((term->flags & kTermConsumed) && term->op != kOpContains) term->comparison->code = kNodeBracketed;
      } else if (term->op == kOpBegins && term->comparison->count > 1) {
        // cmpFillBracket may have turned a key equality into BEGINS for an abbreviated index; a
        // comparison that stays in the WHERE code has its operator changed to match.
        ParseNode* operatorLeaf = term->comparison->children[1];
        if (operatorLeaf && static_cast<uint16_t>(operatorLeaf->code) == kOpKeyEq)
          operatorLeaf->code = static_cast<int16_t>(kOpBegins);
      }
    }
  const WhereTerm* lastLow = bracket->equal[count - 1] ? bracket->equal[count - 1] : bracket->low[count - 1];
  const WhereTerm* lastHigh = bracket->equal[count - 1] ? bracket->equal[count - 1] : bracket->high[count - 1];
  auto strict = [](const WhereTerm* term) { return term && (term->op == kOpGt || term->op == kOpLt); };
  // A strict bound reverses the fill: for x > 5 on an ascending component the low key is 5 with
  // the high fill, which puts the entries equal to 5 outside the bracket. With x >= 5 the low fill
  // keeps them in.
  low->flags |= strict(lastLow) ? kKeyFillHigh : kKeyFillLow;
  high->flags |= strict(lastHigh) ? kKeyFillLow : kKeyFillHigh;
  low->components = high->components = static_cast<uint8_t>(count + 1);
  *lowOut = low;
  *highOut = high;
  return 0;
}

// Runs after cmpBuildBrackets, since the writer fails on a candidate without a bracket. The plan,
// key list and hint text are stored only after the whole tree has been written.
int cmpIndexSelect(TermNode* node, BufferEntry* buffer, FetchSpec* companion, const char* typeName,
                   QueryEntry* query, BracketBlock* block) {
  if (query) return queryNotBuilt();
  if (!node) return -1;
  CompileContext* context = cmpContext();
  // Numbering continues after the companion's key values: if it has 5, the first record here is
  // number 6.
  PlanWriter writer{buffer, typeName, query, static_cast<uint16_t>((companion ? companion->keyValueCount : 0) + 1), {}, {}};
  std::vector<uint8_t> plan(sizeof(PlanHead), 0);
  if (!writer.node(node, &plan)) return -1;
  // The plan starts with a zeroed head whose first word takes the total size, known only now.
  put16(&plan, 0, static_cast<uint16_t>(plan.size()));
  auto* stored = static_cast<uint8_t*>(rcAcodeAlloc(plan.size()));
  std::memcpy(stored, plan.data(), plan.size());
  block->plan = rcAcodeHandle(stored);
  block->keyRecordCount = static_cast<int16_t>(writer.keyList.size());
  context->indexHintText = 0;
  if (!writer.hints.empty()) context->indexHintText = rcTextHandle(rcTextAdd(nullptr, writer.hints.c_str()));
  // A plan made up of direct fetches or bare scan nodes has no key records, and the block's key
  // list is then left as it was. Otherwise the entries start 4 bytes into the list, so two records
  // take 12 bytes.
  if (!writer.keyList.empty()) {
    auto* list = static_cast<uint8_t*>(rcAcodeAlloc(4 + 4 * writer.keyList.size()));
    auto* entries = reinterpret_cast<KeyListEntry*>(list + 4);
    for (size_t i = 0; i < writer.keyList.size(); ++i)
      entries[i] = KeyListEntry{writer.keyList[i].first, writer.keyList[i].second};
    block->keyList = rcAcodeHandle(list);
  }
  return 0;
}
