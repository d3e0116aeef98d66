// Column-attribute values: what a back end with the describe-all capability
// hands over with the described result columns (DRV_DescribeAll), and the
// statement's table of them that the column-attribute readers consult
// before their own answers. Entry arrays cross the back-end boundary, so
// they and their texts are malloc'ed and freed with free().
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Kinds of value.
inline constexpr uint16_t ATTR_TEXT = 0;
inline constexpr uint16_t ATTR_INT = 1;
inline constexpr uint16_t ATTR_INT2 = 2;  // also a 32-bit integer
inline constexpr uint16_t ATTR_DOUBLE = 3;

// Copy modes: a plain copy shares a text with its source; ATTR_COPY_DUP
// gives the copy a text of its own.
inline constexpr int ATTR_COPY_SHARE = 1;
inline constexpr int ATTR_COPY_DUP = 2;

struct ColumnAttrValue {
  uint16_t column;  // 0: the default for every column
  int16_t field;    // SQLColAttribute identifier; negative: not provided
  uint16_t kind;    // ATTR_*
  uint16_t unused;
  union {
    int32_t integer;
    char* text;  // owned by the entry
    double real;
  } value;
};
static_assert(sizeof(ColumnAttrValue) == 16);

// A statement's overrides keyed (field << 16 | column); owns the texts.
class AttrOverrides {
 public:
  AttrOverrides() = default;
  AttrOverrides(const AttrOverrides&) = delete;
  AttrOverrides& operator=(const AttrOverrides&) = delete;
  ~AttrOverrides() { clear(); }

  // Copies the entries in (texts duplicated); 0 or 16.
  int add(const ColumnAttrValue* entries, int32_t count);
  // Moves the entries in: their texts become the table's (nulled in the
  // array, which the caller still frees). 0 or 16.
  int take(ColumnAttrValue* entries, int32_t count);
  void clear();
  const ColumnAttrValue* find(uint32_t key) const;
  bool empty() const { return entries_.empty(); }

 private:
  // Sorted by key, one entry a key: a statement's table is built once per
  // describe and read by binary search (a node per entry cost an
  // allocation each, on every short statement).
  std::vector<std::pair<uint32_t, ColumnAttrValue>> entries_;
  void keep_last_of_each_key();
};

inline uint32_t AttrKey(int field, int column) {
  return static_cast<uint32_t>(static_cast<uint16_t>(field)) << 16 | static_cast<uint16_t>(column);
}

// Copies `source` into `target`; ATTR_COPY_DUP duplicates a text. 0, or 16
// when the duplicate cannot be made (target then holds a null text).
int AttrValue_Copy(const ColumnAttrValue* source, ColumnAttrValue* target, int mode);

// The value for (field, column), else the column-0 default for the field.
// 1 with the value written to the output that matches its kind; 0 when
// absent, not provided, a text entry without text, or that output is null.
int AttrValue_Lookup(const AttrOverrides& table, int field, int column, int32_t* integer,
                     const char** text, double* real);

// Frees a text value and a malloc'ed entry.
void AttrValue_Delete(ColumnAttrValue* entry);
// Frees each entry's text and the malloc'ed array.
void AttrSet_Free(ColumnAttrValue* entries, int32_t count);

// Same kind (0 to 3) and equal value: texts by pointer, doubles by value,
// integer kinds 1 and 2 by the 32-bit value.
bool AttrValue_Equal(const ColumnAttrValue* a, const ColumnAttrValue* b);

// Keeps, of entries grouped by field (each group led by its column-0
// default), the defaults and the entries that differ from them, skipping
// the not-provided ones, into a new malloc'ed array copied in `mode`.
// 0 (nothing kept: count 0 and a null array) or 16.
int AttrSet_Compact(int32_t count, const ColumnAttrValue* entries, int32_t* outCount,
                    ColumnAttrValue** outArray, int mode);
