// Copies the meta-schema records of a generated database into the
// stand-in, read through the storage manager: each meta table walked along
// its first index with a cursor, each record fetched and its fields decoded
// by the catalogue's data types. Record ids stay those of the database.
#include "generated_db.h"

#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "tools/kvdb/meta_catalogue.h"
#include "meta_standin.h"

namespace standin {
namespace {

int ignoreMessage(void*, int, const char*, int, MsgArgs) { return 0; }

constexpr int kImageRoom = 32000;

// One field of a stored record as a stand-in value.
Value decodeField(const uint8_t* image, const meta::FieldDef& field) {
  int indicator = 0;
  switch (field.dataType) {
    case meta::kLogical: {
      uint8_t value = 0;
      if (recGetBOOL(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return L(value != 0);
    }
    case meta::kInteger:
    case meta::kRecid:
    case meta::kDate: {
      int32_t value = 0;
      if (recGetLONG(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return field.dataType == meta::kRecid ? R(value) : I(value);
    }
    default: {
      std::vector<uint8_t> bytes(kImageRoom);
      RecBytes value{bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
      if (recGetBYTES(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return T(std::string(reinterpret_cast<const char*>(bytes.data()), value.length));
    }
  }
}

// The record ids of a table along an index, in key order.
std::vector<int64_t> walkIndex(DsmContext* context, int table, int index) {
  std::vector<int64_t> ids;
  int cursor = -1;
  if (dsmCursorCreate(context, table, index, &cursor, 0) != 0) return ids;
  int64_t id = 0;
  int status = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr);
  while (status == 0) {
    ids.push_back(id);
    status = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, nullptr);
  }
  dsmCursorDelete(context, cursor, 0);
  return ids;
}

bool fetch(DsmContext* context, int table, int64_t id, std::vector<uint8_t>* image) {
  image->assign(kImageRoom, 0);
  DsmRecordDesc d{id, table, image->data(), 0, static_cast<uint32_t>(image->size())};
  if (dsmRecordGet(context, &d, 0) != 0) return false;
  image->resize(d.length);
  return true;
}

}  // namespace

int loadGenerated(const std::string& db, int database, std::string* error) {
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0) {
    *error = "no storage-manager context";
    return 1;
  }
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(ignoreMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, 3);
  dsmContextSetLong(context, kTagBufferCount, 64);
  int result = 0;
  if (dsmUserConnect(context, "schema-test", kConnectSingleUser) != 0) {
    *error = "cannot connect to " + db;
    result = 1;
  }
  static constexpr int kCopied[] = {meta::kFile,  meta::kField, meta::kIndex, meta::kIndexField,
                                    meta::kDb,    meta::kView,  meta::kFileTrigger, meta::kFieldTrigger};
  std::vector<uint8_t> image;
  for (int number : kCopied) {
    if (result != 0) break;
    const meta::TableDef* def = meta::tableByNumber(number);
    for (int64_t id : walkIndex(context, number, def->indexes[0].number)) {
      if (!fetch(context, number, id, &image)) {
        *error = "cannot read record " + std::to_string(id) + " of table " + std::to_string(number);
        result = 1;
        break;
      }
      Record fields;
      for (const meta::FieldDef& field : def->fields)
        if (field.extent == 0) fields[field.position] = decodeField(image.data(), field);
      put(database, number, id, std::move(fields));
    }
  }
  // The template record of each table, so that its record id finds it.
  std::vector<std::pair<int, int64_t>> templates;
  for (auto& [fileId, file] : table(database, meta::kFile))
    templates.emplace_back(static_cast<int>(file[4].number), file[9].number);
  for (auto [number, templateId] : templates)
    if (result == 0 && number != 0 && templateId > 0 && fetch(context, number, templateId, &image))
      put(database, number, templateId, {}, false);
  cxFreeKeyCache(context);
  if (context->user) dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return result;
}

}  // namespace standin
