// Sequences of the change ids.
#include "devevoza/dbmgr/repl/replication_sequences.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/repl/replication_fields.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"

namespace {

constexpr int kRangeName = 2;
constexpr int kRangeLow = 3;
constexpr int kRangeHigh = 5;
constexpr int kRangeNext = 6;
constexpr char kChangeIdPrefix[] = "$PDC";

// False for a null as well as for a failed read, with *out left untouched in both cases.
bool readInteger(const DsmRecordDesc* record, int field, int32_t* out) {
  RecFieldValue v{};
  v.type = kRecLong;
  if (recGetFieldLimit(record->image, field, 0, &v, record->image + record->length) != kRecOk ||
      v.indicator != kRecValue) {
    return false;
  }
  *out = v.value.integer;
  return true;
}

// "$" and the name field, upper-cased as sequence names are kept.
bool sequenceName(const DsmRecordDesc* record, std::string* name) {
  uint8_t room[kSeqSystemNameMax + 1] = {};
  RecFieldValue v{};
  v.type = kRecCharacter;
  // One character less than the limit, because the "$" put in front takes the first place. A
  // longer name is cut, not refused.
  v.value.bytes = {room, kSeqSystemNameMax - 1, 0};
  const int status = recGetFieldLimit(record->image, kRangeName, 0, &v, record->image + record->length);
  if ((status != kRecOk && status != kRecCut) || v.indicator == kRecUnknown) return false;
  name->assign("$");
  name->append(reinterpret_cast<const char*>(room), std::min<uint32_t>(v.value.bytes.length, kSeqSystemNameMax - 1));
  for (char& c : *name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

int fieldFailed(DsmContext* context, int field) {
  dbMessageNumber(context, kMsgReplFieldRead, {{"pdrGUIDCreate", 1, field}});
  return -1;
}

}  // namespace

int pdrGUIDCreate(DsmContext* context, const DsmRecordDesc* record) {
  std::string name;
  if (!sequenceName(record, &name)) return fieldFailed(context, kRangeName);
  // The test sees the upper-cased name: "pdc1" has become "$PDC1" and goes on, while "sales" ends
  // here as a success with nothing made.
  if (name.compare(0, std::strlen(kChangeIdPrefix), kChangeIdPrefix) != 0) return 0;
  int number = 0;
  // A sequence already there is left alone, its bounds unchecked, so a second record with the same
  // name does no harm.
  if (seqGetId(context, name.c_str(), &number) == 0) return 0;
  SeqDefinition d{};
  // Each field is paired with the member it fills, so a failed read can name its field in the
  // message. A null counts as failed, so a range must have all three values.
  for (const auto& [field, value] : {std::pair{kRangeNext, &d.initial}, std::pair{kRangeLow, &d.minimum},
                                     std::pair{kRangeHigh, &d.maximum}}) {
    if (!readInteger(record, field, value)) return fieldFailed(context, field);
  }
  d.increment = 1;
  d.number = -1;
  d.cycle = 0;
  // The extra byte carries the closing zero.
  std::memcpy(d.name, name.c_str(), name.size() + 1);
  return seqCreate(context, &d);
}
