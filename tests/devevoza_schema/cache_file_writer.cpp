// The test writer of local schema cache files, from the item layouts the
// reader uses.
#include "cache_file_writer.h"

#include <fstream>

#include "devevoza/schema/cache_file.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/support/checksum.h"
#include "meta_standin.h"

namespace cachefile {
namespace {

// High byte first, and bits above the sixteenth are dropped: 0x12345 is written as 23 45.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

CacheValue n(uint32_t v) { return {v, {}, false}; }
// A null text becomes a value with its last member set, which keeps it apart from an empty text.
CacheValue t(const char* text) { return text ? CacheValue{0, text, false} : CacheValue{0, {}, true}; }

// A record is its body's length in four bytes, the CRC of the body alone in two, then the body. A
// body changed after framing would no longer match its prefix.
void frame(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, utCrc16(0, body.data(), static_cast<int>(body.size())));
  append(out, body);
}
// A record with an empty body, six bytes in all, closes a list, so a list needs no count in front.
void endList(std::vector<uint8_t>& out) { frame(out, {}); }

std::vector<uint8_t> header(const WriteOptions& options) {
  std::vector<uint8_t> out;
  put32(out, options.magic);
  put32(out, options.stamp);
  put16(out, kCacheHeaderSize);
  put16(out, options.version);
  put16(out, static_cast<uint32_t>(options.codePage.size()));
  // Holds the CRC's place until resealHeader fills it in. The code-page name is added after that,
  // so the header's CRC does not cover it, only its length.
  put16(out, 0);
  resealHeader(out);
  out.insert(out.end(), options.codePage.begin(), options.codePage.end());
  return out;
}

// The section is the primary index's slot, then three counted lists: components, indexes and index
// fields. Without index lists it is the single value kCacheNoIndexList.
std::vector<uint8_t> indexSection(const TableCacheEntry* table, bool withLists) {
  std::vector<uint8_t> out;
  if (!withLists || !table->indexes) {
    put16(out, kCacheNoIndexList);
    return out;
  }
  std::vector<const IndexCacheEntry*> indexes;
  // The end mark is the entry with number -1 and the kIndexEnd flag together; either one alone
  // does not end the walk.
  for (const IndexCacheEntry* x = table->indexes; !(x->number == -1 && (x->flags & kIndexEnd)); ++x)
    indexes.push_back(x);
  // The primary index is written as its place in the array, since a pointer means nothing in a
  // file. A table without one gets 0, the same as when the first index is primary.
  put16(out, table->primary ? static_cast<uint32_t>(table->primary - table->indexes) : 0);
  // Collected apart from `out`, because the count goes in front and is known only after the walk.
  std::vector<uint8_t> items;
  uint32_t components = 0;
  for (const IndexCacheEntry* x : indexes)
    for (const IndexComponent* c = x->components;; ++c) {
      // Signed values pass through the unsigned type of their own width first, so a slot of -1
      // becomes 0xFFFF and not 0xFFFFFFFF.
      append(items, scCacheItemWrite(CacheItem::kComponent,
                                     {n(static_cast<uint16_t>(c->fieldSlot)), n(static_cast<uint8_t>(c->kind)), n(c->flags)}));
      ++components;
      // Bit 0x1 marks an index's last component. The components of all indexes form one run, so
      // two indexes with two and one components give a count of 3.
      if (c->flags & 0x1) break;
    }
  put16(out, components);
  append(out, items);
  put16(out, static_cast<uint32_t>(indexes.size()));
  for (const IndexCacheEntry* x : indexes)
    append(out, scCacheItemWrite(CacheItem::kIndex, {t(x->name), n(static_cast<uint16_t>(x->number)),
                                                     n(static_cast<uint16_t>(x->componentCount)), n(x->flags),
                                                     n(static_cast<uint16_t>(x->area))}));
  uint32_t fields = 0;
  items.clear();
  // The index fields end at the entry with data type 0; a null array gives a count of 0.
  for (const IndexFieldEntry* f = table->indexFields; f && f->dataType != 0; ++f, ++fields)
    append(items, scCacheItemWrite(CacheItem::kIndexField,
                                   {n(static_cast<uint32_t>(f->fieldRecid)), n(static_cast<uint32_t>(f->extentOrKey)),
                                    n(static_cast<uint16_t>(f->position)), n(f->dataType), n(f->flags)}));
  put16(out, fields);
  append(out, items);
  return out;
}

// The body has no markers between its parts, so their order, and the zero counts for parts left
// out, must stay as they are for the reader to find the next one.
std::vector<uint8_t> tableBody(const TableCacheEntry* table, int database, const WriteOptions& options) {
  static constexpr int kCanDoPositions[] = {12, 13, 11, 14, 42, 43};
  standin::Record& file = standin::record(database, kMetaFile, table->recordId);
  std::vector<CacheValue> values = {
      n(static_cast<uint32_t>(table->recordId)), n(static_cast<uint32_t>(table->primaryIndexRecid)),
      n(static_cast<uint32_t>(table->templateRecid)), n(static_cast<uint16_t>(table->number)),
      n(static_cast<uint16_t>(table->indexCount)), n(static_cast<uint16_t>(table->indexFieldCount)),
      n(static_cast<uint16_t>(table->componentCount)), n(static_cast<uint16_t>(table->fieldCount)),
      n(table->flags), n(table->carried), t(table->name), n(static_cast<uint32_t>(table->recid21)), n(table->crc),
      t(table->description), n(static_cast<uint16_t>(table->display[0].width)),
      n(static_cast<uint16_t>(table->display[0].length)), n(static_cast<uint16_t>(table->display[1].width)),
      n(static_cast<uint16_t>(table->display[1].length))};
  for (int position : kCanDoPositions) values.push_back(t(file[position].text.c_str()));
  std::vector<uint8_t> body = scCacheItemWrite(CacheItem::kTableDesc, values);
  put16(body, 0);  // no template image
  put16(body, 0);  // no stored _File image
  put16(body, 0);  // no mandatory fields
  append(body, indexSection(table, options.indexLists));
  put16(body, kCacheNoTableTriggers);
  put16(body, 0);  // no field triggers
  put16(body, 0);  // the engine's own type section
  return body;
}

}  // namespace

WriteOptions defaults() { return WriteOptions{kCacheFileMagic, kCacheFileVersion}; }

// Computes the CRC over the header up to its last two bytes and stores it there, high byte first.
// It has to run after the last change to the header fields.
void resealHeader(std::vector<uint8_t>& bytes) {
  const uint16_t crc = utCrc16(0, bytes.data(), kCacheHeaderSize - 2);
  bytes[kCacheHeaderSize - 2] = static_cast<uint8_t>(crc >> 8);
  bytes[kCacheHeaderSize - 1] = static_cast<uint8_t>(crc);
}

Image writeEmpty(const WriteOptions& options) {
  Image image{header(options)};
  endList(image.bytes);
  return image;
}

// Each schema is its description, its views, an end, its tables and another end. One more end then
// stands where the next schema's description would be.
Image write(DbConnEntry* slot, int database, const WriteOptions& options) {
  Image image{header(options)};
  bool first = true;
  for (const DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next) {
    frame(image.bytes, scCacheItemWrite(CacheItem::kDbDesc,
                                        {n(static_cast<uint32_t>(entry->dbRecordId)), n(static_cast<uint32_t>(entry->stamp)),
                                         t(entry->logicalName), t(entry->typeName), n(entry->flags)}));
    for (const ViewEntry* view = entry->views; view; view = view->next)
      frame(image.bytes, scCacheItemWrite(CacheItem::kViewList, {n(static_cast<uint32_t>(view->recordId)), t(view->name)}));
    endList(image.bytes);
    for (const TableCacheEntry* table = entry->tables; table; table = table->next) {
      std::vector<uint8_t> body = tableBody(table, database, options);
      if (first) {
        // Taken before framing, so it points at the record's length; the table's body starts six
        // bytes further on.
        image.firstTable = image.bytes.size();
        // Changed before framing, so length and CRC fit the altered body and a reader gets past
        // them to the altered content.
        if (options.alterFirstTable) options.alterFirstTable(body);
        first = false;
      }
      frame(image.bytes, body);
    }
    endList(image.bytes);
  }
  endList(image.bytes);
  return image;
}

// Binary mode keeps bytes equal to a line feed from being expanded on Windows. A file already at
// the path is replaced.
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace cachefile
