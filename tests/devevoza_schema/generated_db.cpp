// A generated database read through the storage manager: brackets walked
// with index cursors over keys built as the generator builds them, records
// fetched by record id and their fields decoded by the catalogue's data
// types. Copies keep the database's record ids.
#include "generated_db.h"

#include <vector>

#include <gtest/gtest.h>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/session/cp_tables.h"
#include "tests/support/driver_loader.h"
#include "tools/kvdb/meta_catalogue.h"
#include "meta_standin.h"
#include "meta_writer.h"

namespace standin {
namespace {

// The generator keys the meta-schema's names in the database's collation,
// which the build tree's code-page table file holds: it is open for every
// test of the program.
class CodePageTableFile : public ::testing::Environment {
 public:
  // Runs once before the first test; a fatal failure here keeps the tests from running without the
  // collation.
  void SetUp() override {
    ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
  }
};
// Registered while the program's static objects are built, so before the tests start. GoogleTest
// owns the object and deletes it, so nothing else may.
[[maybe_unused]] ::testing::Environment* const kCodePageTableFile =
    ::testing::AddGlobalTestEnvironment(new CodePageTableFile);

// Takes the storage manager's messages and drops them; failures reach the callers as status codes
// instead.
int ignoreMessage(void*, int, const char*, int, MsgArgs) { return 0; }

constexpr int kImageRoom = 32000;

// One field of a stored record as a stand-in value.
Value decodeField(const uint8_t* image, const meta::FieldDef& field) {
  // Separate from the return status: a read can succeed and still find no value. Both a failed
  // read and a missing value come out as unknown, so callers cannot tell them apart.
  int indicator = 0;
  switch (field.dataType) {
    case meta::kLogical: {
      uint8_t value = 0;
      if (recGetBOOL(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return L(value != 0);
    }
    // Dates are kept as plain integers; only record ids get a kind of their own.
    case meta::kInteger:
    case meta::kRecid:
    case meta::kDate: {
      int32_t value = 0;
      if (recGetLONG(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return field.dataType == meta::kRecid ? R(value) : I(value);
    }
    // Data types not named above are taken as bytes. The length comes from the read, so zero bytes
    // inside the value are kept.
    default: {
      std::vector<uint8_t> bytes(kImageRoom);
      RecBytes value{bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
      if (recGetBYTES(image, field.position, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return U();
      return T(std::string(reinterpret_cast<const char*>(bytes.data()), value.length));
    }
  }
}

// A bracket component as a key component: texts keyed as the generator
// keys them, logicals and numbers as they are.
DsmKeyComponent keyComponentOf(const meta::FieldDef* field, const MetaKeyPart& part, std::string* text) {
  DsmKeyComponent component{};
  // A text part makes a character key whatever the field says. A character field without text, or
  // a text that cannot be keyed, gets an empty key.
  if (part.text || (field && field->dataType == meta::kCharacter)) {
    const CollationTable* collation = nullptr;
    std::string error;
    if (kvdbDatabaseCollation(&collation, &error) != 0 || !kvdbNameKey(part.text ? part.text : "", collation, text))
      text->clear();
    component.type = kRecCharacter;
    // The component points into the caller's string, which must stay in place and unchanged until
    // the key has been built.
    component.value.bytes = {reinterpret_cast<uint8_t*>(text->data()), static_cast<uint32_t>(text->size()),
                             static_cast<uint32_t>(text->size())};
  } else if (field && field->dataType == meta::kLogical) {
    component.type = kRecBool;
    component.value.logical = part.number != 0 ? 1 : 0;
  } else {
    component.type = kRecLong;
    component.value.integer = static_cast<int32_t>(part.number);
  }
  return component;
}

}  // namespace

// If the context cannot be created, `context_` stays null. If only the connect fails, the context
// remains and the destructor deletes it; in both cases `error` is set and the object must not be
// used for reading.
LiveDatabase::LiveDatabase(const std::string& db, std::string* error) {
  error->clear();
  if (dsmContextCreate(&context_) != 0) {
    *error = "no storage-manager context";
    return;
  }
  // Set before the connect, so that messages from the connect itself are dropped too.
  dsmContextSetVoidFunction(context_, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(ignoreMessage));
  dsmContextSetString(context_, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context_, kTagEnvironmentKind, 4);
  dsmContextSetLong(context_, kTagAccessKind, 3);
  dsmContextSetLong(context_, kTagBufferCount, 64);
  if (dsmUserConnect(context_, "schema-test", kConnectSingleUser) != 0) *error = "cannot connect to " + db;
}

LiveDatabase::~LiveDatabase() {
  if (!context_) return;
  cxFreeKeyCache(context_);
  // Skipped when the connect failed and there is no user to take off. The context goes last, since
  // the two calls before it still work on it.
  if (context_->user) dsmUserDisconnect(context_, 0);
  dsmContextDelete(context_);
}

int LiveDatabase::query(int table, const MetaBracket& bracket, std::vector<int64_t>* ids) {
  ids->clear();
  const meta::TableDef* def = meta::tableByNumber(table);
  // Gives the field behind each key part: part i is compared with the i-th component of the index.
  std::vector<int> positions = indexComponents(table, bracket.index);
  DsmKey low{}, high{};
  // Both stay null for a bracket without parts, and the cursor then walks the whole index.
  const DsmKey* lowKey = nullptr;
  const DsmKey* highKey = nullptr;
  if (bracket.count > 0) {
    std::vector<DsmKeyComponent> components(static_cast<size_t>(bracket.count));
    // Sized once and not grown afterwards, because the components point into these strings and a
    // reallocation would move short ones.
    std::vector<std::string> texts(components.size());
    std::vector<DsmKeyComponent*> list;
    for (size_t i = 0; i < components.size(); ++i) {
      const meta::FieldDef* field = def && i < positions.size() ? meta::fieldAt(*def, positions[i]) : nullptr;
      components[i] = keyComponentOf(field, bracket.parts[i], &texts[i]);
      list.push_back(&components[i]);
    }
    // The same parts give both ends: the low and high key enclose the entries whose leading
    // components equal them.
    if (keyBracketBuild(kKeyFormStored, 0, bracket.index, bracket.count, kFindEqual, list.data(), nullptr, -1, &low,
                        -1, &high) != kKeyOk)
      return kStatusFailed;
    lowKey = &low;
    highKey = &high;
  }
  int cursor = -1;
  if (dsmCursorCreate(context_, table, bracket.index, &cursor, 0) != 0) return kStatusFailed;
  int64_t id = 0;
  int status = dsmCursorFind(context_, cursor, lowKey, highKey, 1, kCxModeFirst, 0, nullptr, &id, nullptr);
  while (status == 0) {
    ids->push_back(id);
    status = dsmCursorFind(context_, cursor, lowKey, highKey, 1, kCxModeNext, 0, nullptr, &id, nullptr);
  }
  dsmCursorDelete(context_, cursor, 0);
  // Running off the end of the bracket is the normal way out. Any other status is a failure,
  // although `ids` still holds what was found up to then.
  return status == kCxNotFound ? 0 : kStatusFailed;
}

int LiveDatabase::read(int table, int64_t recordId, Record* fields) {
  std::vector<uint8_t> image(kImageRoom);
  DsmRecordDesc d{recordId, table, image.data(), 0, static_cast<uint32_t>(image.size())};
  // Every failure becomes 1, and `fields` is left as it was.
  if (dsmRecordGet(context_, &d, 0) != 0) return 1;
  fields->clear();
  // Fields with an extent are left out, so a lookup of their position finds nothing. For a table
  // outside the catalogue the record stays empty.
  if (const meta::TableDef* def = meta::tableByNumber(table))
    for (const meta::FieldDef& field : def->fields)
      if (field.extent == 0) (*fields)[field.position] = decodeField(image.data(), field);
  return 0;
}

int loadGenerated(const std::string& db, int database, std::string* error) {
  LiveDatabase live(db, error);
  if (!error->empty()) return 1;
  static constexpr int kCopied[] = {meta::kFile,  meta::kField, meta::kIndex, meta::kIndexField,
                                    meta::kDb,    meta::kView,  meta::kFileTrigger, meta::kFieldTrigger};
  for (int number : kCopied) {
    const meta::TableDef* def = meta::tableByNumber(number);
    // No parts, so the table's first index is walked from end to end and gives each record it
    // holds.
    MetaBracket whole{static_cast<int16_t>(number), static_cast<int16_t>(def->indexes[0].number), 0, 0, {}};
    std::vector<int64_t> ids;
    if (live.query(number, whole, &ids) != 0) {
      *error = "cannot walk table " + std::to_string(number);
      return 1;
    }
    for (int64_t id : ids) {
      Record fields;
      if (live.read(number, id, &fields) != 0) {
        *error = "cannot read record " + std::to_string(id) + " of table " + std::to_string(number);
        return 1;
      }
      // Stored under the id it has in the database, because records refer to each other by these
      // ids.
      put(database, number, id, std::move(fields));
    }
  }
  // The template record of each table, so that its record id finds it.
  std::vector<std::pair<int, int64_t>> templates;
  // Position 4 of a _File record is the table's number, position 9 its template's record id.
  for (auto& [fileId, file] : table(database, meta::kFile))
    templates.emplace_back(static_cast<int>(file[4].number), file[9].number);
  Record ignored;
  // Tables numbered 0, without a template or with one that cannot be read are passed over without
  // an error. The template is stored empty and without keys, so a bracket does not return it.
  for (auto [number, templateId] : templates)
    if (number != 0 && templateId > 0 && live.read(number, templateId, &ignored) == 0)
      put(database, number, templateId, {}, false);
  return 0;
}

}  // namespace standin
