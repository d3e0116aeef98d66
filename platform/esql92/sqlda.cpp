// The descriptor area: one block of per-entry arrays behind the public
// struct, plus the texts of the entry names.
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/esql92/esql92.h"
#include "platform/esql92/sqlda_internal.h"
#include "platform/esql92/status_area.h"

namespace esql92 {
namespace {

// The storage behind each area that DVZ_SQLDA_Allocate hands out: callers hold the public base,
// whose array pointers lead into the vectors here. The vectors are sized once, in the constructor,
// and must not be resized afterwards, or those pointers would dangle; a plain copy would likewise
// still point into the original's arrays. Code that casts a DVZ_SQLDA back to this type relies on
// the area having been built here.
struct SqldaStorage : DVZ_SQLDA {
  std::vector<int32_t> v_lengths, v_types, v_precisions, v_nullable;
  std::vector<int16_t> v_scales, v_updatable, v_directions;
  std::vector<void*> v_data;
  std::vector<int32_t*> v_indicators;
  // Owns the characters of the names; `v_names` holds only pointers into these strings, or null
  // for an entry without a name.
  std::vector<std::string> name_texts;
  std::vector<char*> v_names;

  // The parentheses in `v_directions(entries, 1)` matter: they make `entries` elements of value 1,
  // where braces would make a list of two values. The other arrays start out as zeros and null
  // pointers.
  explicit SqldaStorage(uint32_t entries, int area_kind)
      : DVZ_SQLDA{},
        v_lengths(entries), v_types(entries), v_precisions(entries), v_nullable(entries),
        v_scales(entries), v_updatable(entries), v_directions(entries, 1), v_data(entries),
        v_indicators(entries), name_texts(entries), v_names(entries) {
    capacity = entries;
    kind = area_kind;
    rows = 1;
    lengths = v_lengths.data();
    types = v_types.data();
    precisions = v_precisions.data();
    nullable = v_nullable.data();
    scales = v_scales.data();
    updatable = v_updatable.data();
    directions = v_directions.data();
    data = v_data.data();
    indicators = v_indicators.data();
    names = v_names.data();
  }
};

// Resetting first makes this message the current one; otherwise it could be queued behind an older
// error, whose code would then be returned. Both paths give the same negative number: "HY009"
// packs to 24 + 41 * 64 + 9 * 2^24, so the result is -150997592 with or without a status area.
int fail(tpe_sqlca* sqlca, const char* state, const char* text) {
  if (sqlca) {
    sqlca_reset(sqlca);
    sqlca_fail(sqlca, state, text);
    return sqlca->sqlcode;
  }
  return native_code(state);
}

// A success also wipes the messages and row counts that an earlier call left in the status area.
int ok(tpe_sqlca* sqlca) {
  if (sqlca) sqlca_reset(sqlca);
  return 0;
}

// Index of an entry numbered from 1, or -1 (with a message) when out of range.
long entry_index(const DVZ_SQLDA* sqlda, uint32_t entry, tpe_sqlca* sqlca) {
  if (!sqlda) {
    fail(sqlca, "HY009", "no descriptor area");
    return -1;
  }
  // The bound is the capacity, not `count`, so entries can be filled before `count` covers them.
  // With a capacity of 3, entries 1 to 3 give indexes 0 to 2, while 0 and 4 fail.
  if (entry < 1 || entry > sqlda->capacity) {
    fail(sqlca, "07009", "descriptor entry number out of range");
    return -1;
  }
  return static_cast<long>(entry) - 1;
}

int bad_attribute(tpe_sqlca* sqlca) { return fail(sqlca, "HY091", "unknown descriptor attribute"); }

// Reads through a 64-bit value so that the signed and unsigned getters share one switch. On
// failure `*value` is left as it was.
int get_integer(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute, int64_t* value,
                tpe_sqlca* sqlca) {
  long i = entry_index(sqlda, entry, sqlca);
  // entry_index has already recorded the error; without a status area to read it from, the caller
  // gets a plain -1.
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  switch (attribute) {
    case DVZ_COL_LENGTH: *value = sqlda->lengths[i]; break;
    case DVZ_COL_TYPE: *value = sqlda->types[i]; break;
    case DVZ_COL_SCALE: *value = sqlda->scales[i]; break;
    case DVZ_COL_DIRECTION: *value = sqlda->directions[i]; break;
    default: return bad_attribute(sqlca);
  }
  return ok(sqlca);
}

// The typed setters all widen to 64 bits before the range checks, so an unsigned length of
// 3000000000 arrives as that number and is refused with HY090 instead of wrapping to a negative
// one. Each check comes before its store, so a refused value leaves the entry unchanged.
int set_integer(DVZ_SQLDA* sqlda, uint32_t entry, int attribute, int64_t value, tpe_sqlca* sqlca) {
  long i = entry_index(sqlda, entry, sqlca);
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  switch (attribute) {
    case DVZ_COL_LENGTH:
      if (value < 0 || value > std::numeric_limits<int32_t>::max())
        return fail(sqlca, "HY090", "invalid element length");
      sqlda->lengths[i] = static_cast<int32_t>(value);
      break;
    case DVZ_COL_TYPE:
      if (!element_size_known(static_cast<int32_t>(value)))
        return fail(sqlca, "HY004", "invalid data type");
      sqlda->types[i] = static_cast<int32_t>(value);
      break;
    case DVZ_COL_SCALE:
      if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return fail(sqlca, "HY104", "invalid scale");
      sqlda->scales[i] = static_cast<int16_t>(value);
      break;
    case DVZ_COL_DIRECTION:
      // Just these three values pass, so 3 is refused; a new entry starts with 1.
      if (value != 1 && value != 2 && value != 4)
        return fail(sqlca, "HY105", "invalid parameter direction");
      sqlda->directions[i] = static_cast<int16_t>(value);
      break;
    default: return bad_attribute(sqlca);
  }
  return ok(sqlca);
}

}  // namespace

// set_integer refuses a type that is not listed here, so a new type has to be added before an
// entry can take it.
bool element_size_known(int32_t type) {
  switch (type) {
    case ESQL92_CHAR: case ESQL92_NUMERIC: case ESQL92_INTEGER: case ESQL92_SMALLINT:
    case ESQL92_REAL: case ESQL92_DOUBLE: case ESQL92_VARCHAR: case ESQL92_DATE:
    case ESQL92_TIME: case ESQL92_TIMESTAMP: case ESQL92_BINARY: case ESQL92_VARBINARY:
    case ESQL92_BIGINT: case ESQL92_TINYINT: case ESQL92_BIT: case ESQL92_GUID:
      return true;
    default:
      return false;
  }
}

// `index` is not checked here, so the caller must keep it below the capacity.
void sqlda_set_name(DVZ_SQLDA* sqlda, uint32_t index, const char* name) {
  auto* s = static_cast<SqldaStorage*>(sqlda);
  if (!name) {
    s->v_names[index] = nullptr;
    return;
  }
  s->name_texts[index] = name;
  // Assigning the text may move its characters, so the public pointer is taken again each time;
  // one read from `names` earlier may no longer be valid.
  s->v_names[index] = s->name_texts[index].data();
}

}  // namespace esql92

using esql92::bad_attribute;

// Returns null for zero entries and when the arrays cannot be allocated, so callers must test the
// result.
DVZ_SQLDA* DVZ_SQLDA_Allocate(uint32_t entries, int kind) {
  if (entries == 0) return nullptr;
  try {
    return new esql92::SqldaStorage(entries, kind);
  } catch (const std::bad_alloc&) {
    // A vector throws length_error, not bad_alloc, when the count exceeds what it could ever hold.
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

// The cast makes delete run the destructor that frees the vectors and names. Data and indicator
// buffers attached by the caller are not freed, and null is accepted.
void DVZ_SQLDA_Deallocate(DVZ_SQLDA* sqlda) { delete static_cast<esql92::SqldaStorage*>(sqlda); }

int DVZ_SQLDA_Get_DA_Attribute_dh_u32_t(const DVZ_SQLDA* sqlda, int attribute, uint32_t* value,
                                        tpe_sqlca* sqlca) {
  if (!sqlda || !value) return esql92::fail(sqlca, "HY009", "no descriptor area");
  switch (attribute) {
    case DVZ_DA_COUNT: *value = static_cast<uint32_t>(sqlda->count); break;
    case DVZ_DA_ROWS: *value = sqlda->rows; break;
    default: return bad_attribute(sqlca);
  }
  return esql92::ok(sqlca);
}

int DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(DVZ_SQLDA* sqlda, int attribute, uint32_t value,
                                        tpe_sqlca* sqlca) {
  if (!sqlda) return esql92::fail(sqlca, "HY009", "no descriptor area");
  // The entry count can be read through the getter but not set here.
  if (attribute != DVZ_DA_ROWS) return bad_attribute(sqlca);
  if (value == 0) return esql92::fail(sqlca, "HY107", "row count must be at least 1");
  sqlda->rows = value;
  return esql92::ok(sqlca);
}

int DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int32_t* value, tpe_sqlca* sqlca) {
  int64_t v = 0;
  int rc = esql92::get_integer(sqlda, entry, attribute, &v, sqlca);
  if (rc == 0) *value = static_cast<int32_t>(v);
  return rc;
}

int DVZ_SQLDA_Get_Col_Attribute_dh_u32_t(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         uint32_t* value, tpe_sqlca* sqlca) {
  int64_t v = 0;
  int rc = esql92::get_integer(sqlda, entry, attribute, &v, sqlca);
  // A negative scale comes out as a large number here: -2 reads as 4294967294.
  if (rc == 0) *value = static_cast<uint32_t>(v);
  return rc;
}

int DVZ_SQLDA_Get_Col_Attribute_void_p(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                       void** value, tpe_sqlca* sqlca) {
  long i = esql92::entry_index(sqlda, entry, sqlca);
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  // The entry is checked before the attribute, so a call with both wrong reports the entry number.
  if (attribute != DVZ_COL_DATA) return bad_attribute(sqlca);
  *value = sqlda->data[i];
  return esql92::ok(sqlca);
}

int DVZ_SQLDA_Get_Col_Attribute_dh_i32_t_p(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                           int32_t** value, tpe_sqlca* sqlca) {
  long i = esql92::entry_index(sqlda, entry, sqlca);
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  if (attribute != DVZ_COL_INDICATORS) return bad_attribute(sqlca);
  *value = sqlda->indicators[i];
  return esql92::ok(sqlca);
}

int DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int16_t value, tpe_sqlca* sqlca) {
  return esql92::set_integer(sqlda, entry, attribute, value, sqlca);
}

int DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int32_t value, tpe_sqlca* sqlca) {
  return esql92::set_integer(sqlda, entry, attribute, value, sqlca);
}

int DVZ_SQLDA_Set_Col_Attribute_dh_u32_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         uint32_t value, tpe_sqlca* sqlca) {
  return esql92::set_integer(sqlda, entry, attribute, value, sqlca);
}

int DVZ_SQLDA_Set_Col_Attribute_void_p(DVZ_SQLDA* sqlda, uint32_t entry, int attribute, void* value,
                                       tpe_sqlca* sqlca) {
  long i = esql92::entry_index(sqlda, entry, sqlca);
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  if (attribute != DVZ_COL_DATA) return bad_attribute(sqlca);
  // Only the pointer is stored; the buffer stays the caller's to keep alive and free.
  sqlda->data[i] = value;
  return esql92::ok(sqlca);
}

int DVZ_SQLDA_Set_Col_Attribute_dh_i32_t_p(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                           int32_t* value, tpe_sqlca* sqlca) {
  long i = esql92::entry_index(sqlda, entry, sqlca);
  if (i < 0) return sqlca ? sqlca->sqlcode : -1;
  if (attribute != DVZ_COL_INDICATORS) return bad_attribute(sqlca);
  // As with the data pointer, the indicator array is neither copied nor owned, and null detaches
  // it.
  sqlda->indicators[i] = value;
  return esql92::ok(sqlca);
}
