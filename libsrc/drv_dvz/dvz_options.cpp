/*
 * Settles which value a statement option gets when the driver may not offer the one asked for.
 * DVZ_ChooseOption finds the option's row, asks scs_GetInfo for the mask of offered values, then
 * steps along the row's fallback list until a value's bit is in that mask. The row's pair list
 * translates between mask bits and option values.
 */
#include <cstdint>

#include "drv_dvz/dvz_shared.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"

namespace {

constexpr int32_t kConcurrencyFallback[] = {2, 3, 4, 3, DVZ_LIST_END};
// Pairs of mask bit and option value, so value 3 has bit 4. A doubled end mark closes the list.
constexpr int32_t kConcurrencyBits[] = {1, 1, 2, 2, 4, 3, 8, 4, DVZ_LIST_END, DVZ_LIST_END};
constexpr int32_t kCursorTypeFallback[] = {2, 1, 3, 1, DVZ_LIST_END};
constexpr int32_t kCursorTypeBits[] = {1, 0, 2, 1, 4, 2, 16, 3, DVZ_LIST_END, DVZ_LIST_END};

constexpr OptionCapRow kOptionCapRows[] = {
    {7, 43, kConcurrencyFallback, kConcurrencyBits},  // SQL_CONCURRENCY, SQL_SCROLL_CONCURRENCY
    {6, 44, kCursorTypeFallback, kCursorTypeBits},    // SQL_CURSOR_TYPE, SQL_SCROLL_OPTIONS
    {0, 0, nullptr, nullptr},
};

const OptionCapRow& row_of(int32_t option) {
  // An unknown option stops on the closing row, whose info type is 0 and whose lists are null.
  const OptionCapRow* row = kOptionCapRows;
  while (row->option != 0 && row->option != option) ++row;
  return *row;
}

bool offered(int32_t bit, uint32_t mask) {
  return bit != DVZ_LIST_END && (mask & static_cast<uint32_t>(bit)) != 0;
}

}  // namespace

int32_t DVZ_OptionCapRow(int32_t option, const int32_t** fallback, const int32_t** bitmap) {
  const OptionCapRow& row = row_of(option);
  if (fallback) *fallback = row.fallback;
  if (bitmap) *bitmap = row.bitmap;
  return row.infoType;
}

int32_t DVZ_MapValue(int32_t value, const int32_t* map, int direction) {
  if (!map) return DVZ_LIST_END;
  for (const int32_t* pair = map; !(pair[0] == DVZ_LIST_END && pair[1] == DVZ_LIST_END);
       pair += 2) {
    if (direction != 0 && pair[1] == value) return pair[0];
    if (direction == 0 && pair[0] == value) return pair[1];
  }
  return DVZ_LIST_END;
}

int32_t DVZ_NextFallback(int32_t value, const int32_t* list, int* position) {
  if (!list) return DVZ_LIST_END;
  // The search resumes at *position, so a value listed twice cannot loop: concurrency 2 goes to 3,
  // 4, 3 and then the end.
  for (int i = *position; list[i] != DVZ_LIST_END; ++i)
    if (list[i] == value) {
      *position = i + 1;
      return list[i + 1];
    }
  return DVZ_LIST_END;
}

int DVZ_ChooseOption(const BackendRecord* operations, BackendHandle connection, int32_t option,
                     int32_t* value) {
  const int32_t requested = *value;
  // The walk's position along the fallback list belongs to this request.
  int position = 0;
  const int32_t* fallback = nullptr;
  const int32_t* bitmap = nullptr;
  const int32_t infoType = DVZ_OptionCapRow(option, &fallback, &bitmap);
  uint32_t mask = 0;
  int16_t length = 0;
  // Without a row or a mask there is nothing to check against, so the requested value stands.
  if (infoType == 0 || !fallback || !bitmap ||
      scs_GetInfo(operations, connection, infoType, &mask, sizeof mask, &length) != DRV_OK)
    return DRV_OK;
  int32_t chosen = requested;
  // Cursor type 2 with mask 17: bits 4 and 2 are absent, so 2 gives way to 1 and then to 3, whose
  // bit 16 is set.
  while (!offered(DVZ_MapValue(chosen, bitmap, 1), mask)) {
    chosen = DVZ_NextFallback(chosen, fallback, &position);
    if (chosen == DVZ_LIST_END) return DRVERR_NOT_CAPABLE;
  }
  if (chosen == requested) return DRV_OK;
  *value = chosen;
  return DRVERR_OPTION_CHANGED;
}
