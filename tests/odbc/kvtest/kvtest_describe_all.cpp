// The test back end's DRV_DescribeAll: the columns as DRV_DescribeCols gives
// them, with a fixed list of column-attribute values, so that tests see the
// layer answer from a column's value, from the column-0 default, and from
// its own rules when a value is not provided. The layer calls it only when
// the data source's CapabilityWord includes 0x400.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "odbc/attr_values.h"
#include "kvtest_stmt.h"

namespace kvtest {
namespace {

using DescribeCols = int (*)(BackendHandle, int32_t*, ColumnDesc**);
DescribeCols describe_cols = nullptr;

// Case sensitivity: 1 for every column but column 2; column 1's type name;
// searchable not provided; column 2 has no base column name.
struct Entry {
  uint16_t column;
  int16_t field;
  int32_t integer;
  const char* text;  // a text value when set
};
constexpr Entry kAttrs[] = {
    {0, 12, 1, nullptr}, {2, 12, 0, nullptr},   {0, -13, 0, nullptr},
    {1, 14, 0, "KV_NUMBER"}, {2, 1055, 1, nullptr},
};

int describe_all(BackendHandle h, int32_t* count, int32_t* attrCount, ColumnDesc** columns,
                 ColumnAttrValue** attrs) {
  if (!attrCount || !attrs) return 21;
  *attrCount = 0;
  *attrs = nullptr;
  if (int rc = describe_cols(h, count, columns); rc != 0) return rc;
  auto* out = static_cast<ColumnAttrValue*>(std::calloc(std::size(kAttrs), sizeof(ColumnAttrValue)));
  if (!out) return 16;
  for (size_t i = 0; i < std::size(kAttrs); ++i) {
    const Entry& e = kAttrs[i];
    out[i].column = e.column;
    out[i].field = e.field;
    out[i].kind = e.text ? ATTR_TEXT : ATTR_INT;
    if (e.text) out[i].value.text = strdup(e.text);
    else out[i].value.integer = e.integer;
  }
  *attrCount = static_cast<int32_t>(std::size(kAttrs));
  *attrs = out;
  return 0;
}

}  // namespace

void add_describe_all(DriverOps& t) {
  describe_cols = t.DRV_DescribeCols;
  t.DRV_DescribeAll = &describe_all;
}

}  // namespace kvtest
