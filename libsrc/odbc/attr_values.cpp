/*
 * Copies, compares, compacts and frees arrays of column-attribute entries, and holds a statement's
 * table of them. Entries reach the table through add, which duplicates their texts, or take, which
 * moves them; both append to one vector, then sort it and drop superseded entries, so that find
 * can use a binary search. AttrValue_Lookup asks the table for the exact column first and for the
 * field's column-0 entry second. The entries are plain structs without a destructor, so each path
 * that drops one frees its text by hand.
 */
#include "odbc/attr_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kMemory = 16;

bool is_text(const ColumnAttrValue& e) { return e.kind == ATTR_TEXT; }

}  // namespace

int AttrValue_Copy(const ColumnAttrValue* source, ColumnAttrValue* target, int mode) {
  *target = *source;
  // A text entry whose pointer is null is copied as it stands, since strdup may not be given null.
  if (mode != ATTR_COPY_DUP || !is_text(*source) || !source->value.text) return 0;
  target->value.text = strdup(source->value.text);
  return target->value.text ? 0 : kMemory;
}

void AttrValue_Delete(ColumnAttrValue* entry) {
  if (!entry) return;
  if (is_text(*entry)) std::free(entry->value.text);
  std::free(entry);
}

void AttrSet_Free(ColumnAttrValue* entries, int32_t count) {
  if (!entries) return;
  for (int32_t i = 0; i < count; ++i)
    if (is_text(entries[i])) std::free(entries[i].value.text);
  std::free(entries);
}

bool AttrValue_Equal(const ColumnAttrValue* a, const ColumnAttrValue* b) {
  // A kind above ATTR_DOUBLE compares unequal even to itself, so AttrSet_Compact keeps such an
  // entry instead of dropping it as a repeat of its default.
  if (a->kind != b->kind || a->kind > ATTR_DOUBLE) return false;
  switch (a->kind) {
    case ATTR_TEXT:
      // Equal characters in two buffers count as different. Compaction then keeps an entry it
      // could have dropped, which costs space but changes no answer.
      return a->value.text == b->value.text;
    case ATTR_DOUBLE:
      return a->value.real == b->value.real;
    default:
      return a->value.integer == b->value.integer;
  }
}

int AttrSet_Compact(int32_t count, const ColumnAttrValue* entries, int32_t* outCount,
                    ColumnAttrValue** outArray, int mode) {
  *outCount = 0;
  *outArray = nullptr;
  std::vector<const ColumnAttrValue*> kept;
  kept.reserve(static_cast<size_t>(std::max(count, 0)));
  const ColumnAttrValue* defaultEntry = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const ColumnAttrValue& e = entries[i];
    if (e.field < 0) continue;
    // A default counts for its own field only. Integer entries written (field, column)=value,
    // (3,0)=5, (3,1)=5, (3,2)=7, (4,1)=5, leave (3,0), (3,2) and (4,1): the last has no default of
    // field 4 to repeat.
    if (defaultEntry && defaultEntry->field != e.field) defaultEntry = nullptr;
    if (e.column == 0) {
      defaultEntry = &e;
      kept.push_back(&e);
    } else if (!defaultEntry || !AttrValue_Equal(&e, defaultEntry)) {
      kept.push_back(&e);
    }
  }
  if (kept.empty()) return 0;
  auto* out = static_cast<ColumnAttrValue*>(std::calloc(kept.size(), sizeof(ColumnAttrValue)));
  if (!out) return kMemory;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (AttrValue_Copy(kept[i], &out[i], mode) != 0) {
      // Only the entries copied so far own texts of their own.
      if (mode == ATTR_COPY_DUP) AttrSet_Free(out, static_cast<int32_t>(i));
      else std::free(out);
      return kMemory;
    }
  }
  *outCount = static_cast<int32_t>(kept.size());
  *outArray = out;
  return 0;
}

int AttrOverrides::add(const ColumnAttrValue* entries, int32_t count) {
  int rc = 0;
  entries_.reserve(entries_.size() + static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    const ColumnAttrValue& e = entries[i];
    if (e.field < 0) continue;  // not provided: nothing to answer from
    ColumnAttrValue copy;
    if (AttrValue_Copy(&e, &copy, ATTR_COPY_DUP) != 0) rc = kMemory;
    else entries_.emplace_back(AttrKey(e.field, e.column), copy);
  }
  // Runs after a failed copy too: the entries added before it stay in the table, and find needs
  // them sorted.
  keep_last_of_each_key();
  return rc;
}

int AttrOverrides::take(ColumnAttrValue* entries, int32_t count) {
  // With the room reserved up front, no emplace_back below has to reallocate and throw, so either
  // the whole array is moved or none of it, and no text is left with two owners.
  try {
    entries_.reserve(entries_.size() + static_cast<size_t>(std::max(count, 0)));
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
  for (int32_t i = 0; i < count; ++i) {
    ColumnAttrValue& e = entries[i];
    if (e.field < 0) continue;  // not provided: nothing to answer from
    entries_.emplace_back(AttrKey(e.field, e.column), e);
    if (is_text(e)) e.value.text = nullptr;  // the table's now
  }
  keep_last_of_each_key();
  return 0;
}

// A later entry for the same pair replaces the earlier one: the stable
// sort keeps them in order, the last of each run stays.
void AttrOverrides::keep_last_of_each_key() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keys 5, 5, 9 with texts a, b, c: a is freed, b goes to slot 0, c to slot 1, and two entries
  // remain.
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) {
      if (is_text(entries_[i].second)) std::free(entries_[i].second.value.text);
      continue;
    }
    entries_[kept++] = entries_[i];
  }
  // The slots cut off here hold only stale pointers, to texts freed above or now owned by a lower
  // slot, so they must not be freed again.
  entries_.resize(kept);
}

void AttrOverrides::clear() {
  for (auto& [key, e] : entries_)
    if (is_text(e)) std::free(e.value.text);
  entries_.clear();
}

// The result points into the vector, so it holds only until the next add, take or clear.
const ColumnAttrValue* AttrOverrides::find(uint32_t key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, uint32_t k) { return entry.first < k; });
  return it == entries_.end() || it->first != key ? nullptr : &it->second;
}

int AttrValue_Lookup(const AttrOverrides& table, int field, int column, int32_t* integer,
                     const char** text, double* real) {
  if (field < 0) return 0;
  const ColumnAttrValue* e = table.find(AttrKey(field, column));
  // The fallback depends on absence alone: an exact entry that has no text, or whose matching
  // output is null, gives 0 without trying the default.
  if (!e) e = table.find(AttrKey(field, 0));
  if (!e || e->field < 0) return 0;
  switch (e->kind) {
    case ATTR_TEXT:
      if (!text || !e->value.text) return 0;
      *text = e->value.text;
      return 1;
    case ATTR_INT:
    case ATTR_INT2:
      if (!integer) return 0;
      *integer = e->value.integer;
      return 1;
    case ATTR_DOUBLE:
      if (real) return *real = e->value.real, 1;
      return 0;
    default:
      return 0;
  }
}
