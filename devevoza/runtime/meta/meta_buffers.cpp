// The record runtime's entries the schema cache reads the meta-schema
// with. A buffer over a meta-schema table holds the bracket of one index,
// walked with the storage manager's index cursor of the buffer's local
// database; each record the cursor finds is read into the buffer by its
// record id (bfFindByRecid of the record buffers), so the fields are read
// through the database type like any other record's. Also the connection's
// user id and the can-do check of the schema's permission lists.
#include <cstdlib>
#include <cstring>
#include <string>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/can_do.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/key_text.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/session/messages.h"
#include "tools/kvdb/meta_catalogue.h"

namespace {

// The buffer handed out: the record buffer first, so that the handle is
// the buffer the field readers take.
struct MetaBuffer {
  BufferDesc desc;
  MetaBracket bracket;
  bool bracketed;
  bool started;          // the cursor stands in the bracket
  bool ended;            // the bracket has no more records
  int cursor;            // -1: none yet
  DsmContext* context;   // the cursor's connection
  DsmKey low;
  DsmKey high;
  std::string texts[kMetaKeyMax];
  // A meta-schema table's entry: its number and name. The database type
  // reads fields only of a buffer bound to a table, and the meta-schema is
  // read before the schema cache holds entries.
  TableCacheEntry metaEntry;
  std::string metaName;
};

MetaBuffer* metaOf(RecordBuffer* buffer) { return reinterpret_cast<MetaBuffer*>(buffer); }

// The connect record of the database's slot, or none.
DbConnectRecord* connectionOf(int database) {
  DbConnectRecord* connection = dbSlotConnection(database);
  if (!connection && dbCurrent().number == database) connection = dbCurrent().connection;
  return connection;
}

// The storage-manager context of the database's local connection, or none.
DsmContext* localContext(int database) {
  DbConnectRecord* connection = connectionOf(database);
  return connection ? connection->dsm : nullptr;
}

// Binds the buffer to its table: a user table's schema cache entry, or the
// buffer's own entry of a meta-schema table.
void bindTable(MetaBuffer* m, int table, int database) {
  if (table > 0) {
    m->desc.tableEntry = scTableByNumber(database, table);
    return;
  }
  m->metaEntry.number = static_cast<int16_t>(table);
  if (const meta::TableDef* def = meta::tableByNumber(table)) m->metaName = std::string(def->name);
  m->metaEntry.name = m->metaName.data();
  m->desc.tableEntry = &m->metaEntry;
  m->desc.name = m->desc.requestName = m->metaEntry.name;
}

// Bracket component i of the buffer's index as a key component: a text in
// the collation's sort form (names compare without regard to case), a
// logical field as a logical, any other value as an integer. False for a
// text longer than a key holds, which no record was filed under.
bool componentOf(const MetaBuffer* m, int i, DsmKeyComponent* component, uint8_t* room, int capacity) {
  const MetaKeyPart& part = m->bracket.parts[i];
  const meta::FieldDef* field = nullptr;
  if (const meta::TableDef* table = meta::tableByNumber(m->bracket.table))
    for (const meta::IndexDef& index : table->indexes)
      if (index.number == m->bracket.index && i < index.componentCount())
        field = meta::fieldAt(*table, index.components[static_cast<size_t>(i)].position);
  *component = DsmKeyComponent{};
  if (part.text) {
    // Keyed by the database's collation, as its records' names were filed.
    const DbConnectRecord* connection = connectionOf(m->desc.database);
    const int length = keyTextSortForm(room, capacity, part.text, static_cast<int>(std::strlen(part.text)), false,
                                       false, connection ? connection->collation : nullptr,
                                       connection ? connection->chars : nullptr);
    if (length < 0) return false;
    component->type = kRecCharacter;
    component->value.bytes = {room, static_cast<uint32_t>(length), static_cast<uint32_t>(length)};
  } else if (field && field->dataType == meta::kLogical) {
    component->type = kRecBool;
    component->value.logical = part.number != 0 ? 1 : 0;
  } else {
    component->type = kRecLong;
    component->value.integer = static_cast<int32_t>(part.number);
  }
  return true;
}

enum class BracketKeys { Built, MatchNothing, Failed };

// The bracket's keys: every record whose leading components equal the
// bracket's values (no components: the whole index, without keys).
BracketKeys buildKeys(MetaBuffer* m) {
  const MetaBracket& b = m->bracket;
  if (b.count <= 0) return BracketKeys::Built;
  DsmKeyComponent components[kMetaKeyMax]{};
  DsmKeyComponent* list[kMetaKeyMax]{};
  uint8_t texts[kMetaKeyMax][kDsmKeyMax + kKeyTextOverrun];
  const int count = b.count < kMetaKeyMax ? b.count : kMetaKeyMax;
  for (int i = 0; i < count; ++i) {
    if (!componentOf(m, i, &components[i], texts[i], kDsmKeyMax)) return BracketKeys::MatchNothing;
    list[i] = &components[i];
  }
  return keyBracketBuild(kKeyFormStored, 0, b.index, count, kFindEqual, list, nullptr, -1, &m->low, -1, &m->high) ==
                 kKeyOk
             ? BracketKeys::Built
             : BracketKeys::Failed;
}

void dropCursor(MetaBuffer* m) {
  if (m->cursor >= 0 && m->context) dsmCursorDelete(m->context, m->cursor, 0);
  m->cursor = -1;
}

// The next record id of the bracket: 0, 1 at its end, -1218 on failure.
int nextRecordId(MetaBuffer* m, int64_t* recordId) {
  if (m->ended) return 1;
  if (!m->started) {
    m->context = localContext(m->desc.database);
    if (!m->context) return kStatusFailed;
    const BracketKeys keys = buildKeys(m);
    if (keys == BracketKeys::MatchNothing) {
      m->ended = true;
      return 1;
    }
    if (keys == BracketKeys::Failed ||
        dsmCursorCreate(m->context, m->bracket.table, m->bracket.index, &m->cursor, 0) != 0)
      return kStatusFailed;
  }
  const int mode = m->started ? kCxModeNext : kCxModeFirst;
  m->started = true;
  const bool keyed = m->bracket.count > 0;
  const int status = dsmCursorFind(m->context, m->cursor, keyed ? &m->low : nullptr, keyed ? &m->high : nullptr, 1,
                                   mode, 0, nullptr, recordId, nullptr);
  if (status == 0) return 0;
  m->ended = true;
  dropCursor(m);
  return status == kCxNotFound ? 1 : kStatusFailed;
}

// A find status of the record buffers as these entries answer it.
int findResult(int status) {
  if (status == kBfFound) return 0;
  if (status == kBfStop) return kStatusFailed;
  return 1;
}

}  // namespace

RecordBuffer* bfInitBuffer(int table, int database, const MetaBracket* bracket) {
  auto* m = new MetaBuffer{};
  bfInitBuffer(&m->desc, table, nullptr, database);
  bindTable(m, table, database);
  m->cursor = -1;
  if (bracket) {
    m->bracket = *bracket;
    m->bracketed = true;
    // The bracket's texts are the caller's: keep copies.
    for (int i = 0; i < bracket->count && i < kMetaKeyMax; ++i)
      if (bracket->parts[i].text) {
        m->texts[i] = bracket->parts[i].text;
        m->bracket.parts[i].text = m->texts[i].c_str();
      }
  }
  return bfRecordBuffer(&m->desc);
}

int bfQueryNext(RecordBuffer* buffer, int lockMode) {
  MetaBuffer* m = metaOf(buffer);
  if (!m->bracketed) return kStatusFailed;
  for (;;) {
    int64_t recordId = 0;
    if (const int status = nextRecordId(m, &recordId); status != 0) return status;
    const int found = bfFindByRecid(&m->desc, recordId, static_cast<uint32_t>(lockMode));
    // An index entry whose record is gone is passed over.
    if (found == kBfNotFound) continue;
    return findResult(found);
  }
}

int bfFindByRecid(RecordBuffer* buffer, int64_t recordId, int lockMode) {
  return findResult(bfFindByRecid(bfDesc(buffer), recordId, static_cast<uint32_t>(lockMode)));
}

int64_t bfRecordId(RecordBuffer* buffer) {
  const BufferDesc* desc = bfDesc(buffer);
  return desc->image ? desc->image->recordId : 0;
}

void bfReleaseBuffer(RecordBuffer* buffer) {
  if (!buffer) return;
  MetaBuffer* m = metaOf(buffer);
  bfRelease(&m->desc);
  dropCursor(m);
  delete m;
}

int bfKeyFind(int table, int index, int64_t value, int database) {
  MetaBracket bracket{};
  bracket.table = static_cast<int16_t>(table);
  bracket.index = static_cast<int16_t>(index);
  bracket.count = 1;
  bracket.parts[0].number = value;
  MetaBuffer m{};
  bfInitBuffer(&m.desc, table, nullptr, database);
  m.cursor = -1;
  m.bracket = bracket;
  m.bracketed = true;
  int64_t recordId = 0;
  const int status = nextRecordId(&m, &recordId);
  dropCursor(&m);
  if (status == kStatusFailed) return kStatusFailed;
  return status == 0 ? 0 : kStatusNoKey;
}

// ---- The connection's user and the schema's permission lists -------------------

const char* dbdUserId(int database) {
  const char* user = dbdUserName(database);
  return user ? user : "";
}

int canDoCheck(const char* list, const char* userId) { return canDoMatch(list ? list : "", userId, nullptr); }
