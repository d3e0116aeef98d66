/*
 * Turns a procedure's r-code image into an indented text listing and a list of findings about what
 * in it does not hold together. The walk starts at the header record: record() prints a line from
 * a layout's field rows, then hands the non-zero handles to follow(), which leads on to chains,
 * actions, blocks, arrays and expressions, and from these mostly back into record(). A shared set
 * of decoded places stops a second visit from being expanded again, a map of chain owners exposes
 * chains that merge, and running block counters check ids and depths against the order of the
 * walk. The header copy has to be filled before the walk, because the buffer-scope check compares
 * with its table count. Checks that span a whole header chain run after the walk.
 */
#include "devevoza/rcode/rcode_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "devevoza/rcode/rcode_records.h"

namespace {

// Nesting the walk follows (records, chains and cells inside one another);
// deeper r-code is reported, not followed.
constexpr int kWalkDepthLimit = 200;
// The most records one chain may hold before it is taken for a cycle the
// per-chain set would also catch; bounds the header's count checks.
constexpr int kChainStepLimit = 65536;

// The span has to reach past the field's last byte, since nothing here tests it; record() resolves
// the layout's full size before asking. Works for a field of any width, which the reserved-byte
// check relies on.
bool fieldIsZero(std::span<const uint8_t> bytes, const RcField& field) {
  for (int i = 0; i < field.width; ++i)
    if (bytes[field.offset + static_cast<size_t>(i)] != 0) return false;
  return true;
}

// The field's value (fields of up to 8 bytes; wider ones are texts or
// reserved bytes, whose value is only ever compared with 0).
uint64_t fieldValue(std::span<const uint8_t> bytes, const RcField& field) {
  // Wider fields would not fit in 64 bits, so they collapse to 0 or 1, enough for record() to
  // decide whether to print them.
  if (field.width > 8) return fieldIsZero(bytes, field) ? 0 : 1;
  uint64_t value = 0;
  // Values are stored low byte first, so the loop runs from the last byte down: bytes 34 12 give
  // 0x12, then 0x1234.
  for (int i = field.width - 1; i >= 0; --i) value = (value << 8) | bytes[field.offset + static_cast<size_t>(i)];
  return value;
}

// Sign-extends a field of 1 to 8 bytes by flipping its sign bit and subtracting it again. For
// width 2 and value 0xfffe, the flip gives 0x7ffe and subtracting 0x8000 gives -2; 0x0005 becomes
// 0x8005 and then 5 again.
int64_t signedValue(uint64_t value, int width) {
  if (width >= 8) return static_cast<int64_t>(value);
  uint64_t sign = uint64_t{1} << (width * 8 - 1);
  return static_cast<int64_t>((value ^ sign) - sign);
}

// Escapes control and non-ASCII bytes, the quote and the backslash, so a text cannot break its
// listing line or end its quotes early: a"b prints as "a\x22b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed; without the cast, byte 0xe9 would reach the format as a negative
    // number and print as more than two hex digits.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string out;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

using PlaceKey = std::pair<int, uint32_t>;
// Folds kind and segment into one number so that places in different segments never compare equal.
// This holds while the segment number stays below kRcCodeSegments.
PlaceKey keyOf(const RcPlace& place) {
  return {static_cast<int>(place.kind) * kRcCodeSegments + place.segment, place.offset};
}

// Tells which non-zero fields record() passes to follow(). Link and Text count as handles here,
// but follow() does nothing for them: chain() reads the links itself, and texts are already
// resolved while the record's line is built.
bool isHandleKind(RcFieldKind kind) {
  return kind != RcFieldKind::Number && kind != RcFieldKind::Code && kind != RcFieldKind::Flags &&
         kind != RcFieldKind::Reserved && kind != RcFieldKind::InlineText && kind != RcFieldKind::AcodeText;
}

// Must agree with how each kind is followed, since the same answer names the place in the listing
// and finds it for the walk. A new kind outside Acode needs its own case, or it falls to the
// default.
RcSeg segmentOf(RcFieldKind kind) {
  switch (kind) {
    case RcFieldKind::Text: return RcSeg::Text;
    case RcFieldKind::Ecode: return RcSeg::Ecode;
    case RcFieldKind::IvRecord:
    case RcFieldKind::IvRecordChain:
    case RcFieldKind::IvArray: return RcSeg::InitVal;
    default: return RcSeg::Acode;
  }
}

class Walker {
 public:
  // Keeps a reference, so the image has to outlive the walker.
  explicit Walker(const RcodeImage& image) : image_(image) {}

  // Meant for one call per walker: the results are moved out at the end, and the decoded places
  // and block counters are not reset.
  RcWalkResult run() {
    checkSegmentSizes();
    std::optional<ProcedureHeader> header = rcHeader(image_);
    if (!header) {
      // Without a header there is no root to walk from, so the result holds this finding and
      // whatever the segment size check found.
      fault(RcFault::NoHeader, {RcSeg::InitVal, 0, 0}, "initial-value segment shorter than the header", 0);
      return {std::move(out_), std::move(findings_)};
    }
    header_ = *header;
    record(kRcProcedureHeader, {RcSeg::InitVal, 0, 0}, "header", 0);
    checkSortChainLength();
    checkMemptrChain(header_.globalMemptrChain, offsetof(ProcedureHeader, globalMemptrChain), true);
    checkMemptrChain(header_.memptrChain, offsetof(ProcedureHeader, memptrChain), false);
    return {std::move(out_), std::move(findings_)};
  }

 private:
  const RcodeImage& image_;
  std::string out_;
  std::vector<RcFinding> findings_;
  // Places already printed, by segment and offset and not by layout. record() and expression() add
  // to it; action() and block() look a place up before record() adds it.
  std::set<PlaceKey> decoded_;
  // The id of the chain that first took each link; this is how chain() tells a shared tail from a
  // cycle of its own.
  std::map<PlaceKey, int> chainOwner_;
  int chains_ = 0;
  int depth_ = 0;
  // Blocks are numbered in the order the walk enters them, an outer block before those nested in
  // it, so this is the id the next block should carry.
  int nextBlockId_ = 0;
  // Depth of the block being walked. It is -1 outside any block, which makes the expected depth of
  // an outermost block 0.
  int blockDepth_ = -1;
  ProcedureHeader header_{};

  // Counts one level for as long as it lives, so the early returns in record(), chain() and cell()
  // cannot leave the depth too high.
  struct Nest {
    int& depth;
    explicit Nest(int& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
  };

  void line(int indent, const std::string& text) {
    out_.append(static_cast<size_t>(indent) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  // Each finding goes both into the result list and into the listing, at the point the walk has
  // reached. One raised while a record's line is still being built therefore appears above that
  // line.
  void fault(RcFault kind, const RcPlace& place, const std::string& detail, int indent) {
    findings_.push_back({kind, place, detail});
    line(indent, "!! " + rcFindingText(findings_.back()));
  }

  void checkSegmentSizes() {
    // A segment of exactly the limit passes.
    auto check = [&](std::span<const uint8_t> segment, RcSeg kind, int number) {
      if (segment.size() > kRcSegmentLimit)
        fault(RcFault::SegmentTooLarge, {kind, number, 0},
              std::to_string(segment.size()) + " bytes, limit " + std::to_string(kRcSegmentLimit), 0);
    };
    for (int n = 0; n < kRcCodeSegments; ++n) {
      check(image_.acode[n], RcSeg::Acode, n);
      check(image_.ecode[n], RcSeg::Ecode, n);
    }
    check(image_.initVal, RcSeg::InitVal, 0);
    check(image_.text, RcSeg::Text, 0);
  }

  // Reports why `size` bytes at the place do not resolve; true when they do.
  bool resolves(const RcPlace& place, uint32_t size, const std::string& what, int indent) {
    // Any result other than Ok adds one finding, so callers just return on false and do not report
    // again.
    switch (rcResolve(image_, place, size)) {
      case RcResolve::Ok: return true;
      case RcResolve::NoSegment: fault(RcFault::NoSegment, place, what, indent); return false;
      case RcResolve::OutOfRange:
        fault(RcFault::OutOfRange, place, what + " (" + std::to_string(size) + " bytes)", indent);
        return false;
      case RcResolve::Misaligned: fault(RcFault::Misaligned, place, what, indent); return false;
    }
    return false;
  }

  bool tooDeep(const RcPlace& place, int indent) {
    // Callers create their Nest first, so the current level is already counted: level 200 is still
    // walked and level 201 is reported.
    if (depth_ <= kWalkDepthLimit) return false;
    fault(RcFault::TooDeep, place, "nesting past " + std::to_string(kWalkDepthLimit), indent);
    return true;
  }

  // A bad handle is reported at the record or cell that holds it, and the placeholder returned
  // lets the rest of the line still be printed.
  std::string textField(SegHandle handle, const RcPlace& from, const char* name, int indent) {
    std::optional<std::string_view> text = rcText(image_, handle);
    if (text) return quoted(*text);
    fault(RcFault::BadText, from, std::string(name) + " tx:" + std::to_string(handle), indent);
    return "tx:?";
  }

  // A text the compiler copied into the Acode segment.
  std::string acodeText(SegHandle handle, const RcPlace& from, const char* name, int indent) {
    RcPlace place = rcPlace(RcSeg::Acode, handle);
    std::span<const uint8_t> segment = rcSegment(image_, RcSeg::Acode, place.segment);
    // Tested before subspan, which must not be given an offset past the segment's end.
    if (place.offset < segment.size()) {
      std::span<const uint8_t> rest = segment.subspan(place.offset);
      auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
      // A text that runs to the segment's end without a NUL counts as bad and is not printed cut
      // off.
      if (end != rest.end())
        return quoted(std::string_view(reinterpret_cast<const char*>(rest.data()),
                                       static_cast<size_t>(end - rest.begin())));
    }
    fault(RcFault::BadText, from, std::string(name) + " " + rcPlaceName(place), indent);
    return "?";
  }

  // One record: a line of its non-zero fields, then what its handles name.
  void record(const RcRecordDesc& desc, const RcPlace& place, const std::string& label, int indent) {
    // Counted before the depth test and released on each return below.
    Nest nest(depth_);
    if (tooDeep(place, indent)) return;
    if (!resolves(place, desc.size, desc.name, indent)) return;
    // The place is marked before its handles are followed, so a record that leads back to itself
    // ends in an "(above)" line and not in endless recursion. Places that do not resolve are never
    // marked, so each reference to one gets its own finding.
    if (!decoded_.insert(keyOf(place)).second) {
      line(indent, label + " " + rcPlaceName(place) + " " + desc.name + " (above)");
      return;
    }
    std::span<const uint8_t> bytes = rcBytes(image_, place, desc.size);
    std::string text = label + " " + rcPlaceName(place) + " " + desc.name + ":";
    for (const RcField& field : desc.fields) {
      uint64_t value = fieldValue(bytes, field);
      // A field of zero is left out of the line; for a handle, zero means there is nothing to
      // follow.
      if (value == 0 || field.kind == RcFieldKind::Link) continue;
      char number[40];
      switch (field.kind) {
        case RcFieldKind::Code: break;  // in the label
        case RcFieldKind::Number:
          if (field.isSigned)
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(signedValue(value, field.width)));
          else
            std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value));
          text += std::string(" ") + field.name + "=" + number;
          break;
        case RcFieldKind::Flags:
          std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(value));
          text += std::string(" ") + field.name + "=" + number;
          break;
        case RcFieldKind::Reserved: break;  // reported below
        case RcFieldKind::InlineText: {
          auto chars = bytes.subspan(field.offset, field.width);
          // The scan also stops at the field's width, so a text that fills the field without a NUL
          // prints whole and no neighbouring byte is read.
          size_t length = 0;
          while (length < chars.size() && chars[length] != 0) ++length;
          text += std::string(" ") + field.name + "=" +
                  quoted(std::string_view(reinterpret_cast<const char*>(chars.data()), length));
          break;
        }
        case RcFieldKind::Text:
          text += std::string(" ") + field.name + "=" +
                  textField(static_cast<SegHandle>(value), place, field.name, indent);
          break;
        case RcFieldKind::AcodeText:
          text += std::string(" ") + field.name + "=" +
                  acodeText(static_cast<SegHandle>(value), place, field.name, indent);
          break;
        default:
          // Printed as the number itself, since 1 is a marker in this kind of field and not an
          // address.
          if (field.kind == RcFieldKind::AcodeOrOne && value == 1)
            text += std::string(" ") + field.name + "=1";
          else
            text += std::string(" ") + field.name + "=" +
                    rcPlaceName(rcPlace(segmentOf(field.kind), static_cast<SegHandle>(value)));
      }
    }
    // Printed before anything is followed, so what the handles lead to stands below it, one level
    // further in.
    line(indent, text);
    // The mask has 8 bits, so just the field's low byte can be tested: value 0x0104 with mask 0x04
    // reports bits 4.
    for (const RcField& field : desc.fields)
      if (field.unwrittenBits & fieldValue(bytes, field))
        fault(RcFault::UnwrittenBit, place,
              std::string(desc.name) + " " + field.name + " bits " + std::to_string(fieldValue(bytes, field) & field.unwrittenBits),
              indent + 1);
    for (const RcField& field : desc.fields)
      if (field.kind == RcFieldKind::Reserved && !fieldIsZero(bytes, field))
        fault(RcFault::NonZeroReserved, place,
              std::string(desc.name) + " byte " + std::to_string(field.offset) + " (" + field.name + ")",
              indent + 1);
    // The tail is listed before the records named by the fixed fields. For key values the count
    // byte is one more than the number of handles: 3 means two handles, and a count of 0 is held
    // at 0 where it would otherwise become -1. Key records with the wide flag get no tail listing.
    if (desc.tail == RcTail::EcodeHandles)
      tail(desc, place, bytes[static_cast<size_t>(desc.tailCountOffset)], "by", indent + 1);
    else if (desc.tail == RcTail::SelectList)
      selectList(place, indent + 1);
    else if (desc.tail == RcTail::BracketKeys)
      bracketKeys(place, indent + 1);
    else if (desc.tail == RcTail::KeyValues && !(bytes[offsetof(KeyRecordHead, flags)] & kKeyRecordWide))
      tail(desc, place, std::max(0, bytes[static_cast<size_t>(desc.tailCountOffset)] - 1), "value", indent + 1);
    // A second pass over the fields, so that the children of one field do not land in the middle
    // of the record's own line.
    for (const RcField& field : desc.fields) {
      uint64_t value = fieldValue(bytes, field);
      if (value != 0 && isHandleKind(field.kind)) follow(field, static_cast<SegHandle>(value), bytes, indent + 1);
    }
  }

  // The Ecode handles after a record's fixed part.
  void tail(const RcRecordDesc& desc, const RcPlace& place, int count, const char* prefix, int indent) {
    // The list starts right behind the fixed part. record() resolved that part alone, so the list
    // needs its own check: 3 handles need 6 more bytes.
    RcPlace first{place.kind, place.segment, place.offset + desc.size};
    if (!resolves(first, 2u * static_cast<uint32_t>(count), std::string(desc.name) + " list", indent)) return;
    std::span<const uint8_t> handles = rcBytes(image_, first, 2u * static_cast<uint32_t>(count));
    for (int i = 0; handles.size() > 0 && i < count; ++i) {
      auto handle = static_cast<SegHandle>(handles[2 * i] | (handles[2 * i + 1] << 8));
      expression(handle, prefix + ("[" + std::to_string(i) + "]"), indent);
    }
  }

  void follow(const RcField& field, SegHandle handle, std::span<const uint8_t> bytes, int indent) {
    RcPlace place = rcPlace(segmentOf(field.kind), handle);
    switch (field.kind) {
      case RcFieldKind::Ecode: expression(handle, field.name, indent); break;
      case RcFieldKind::AcodeChain: chain(RcSeg::Acode, handle, nullptr, field.name, indent); break;
      case RcFieldKind::AcodeRecordChain:
      case RcFieldKind::IvRecordChain:
        chain(segmentOf(field.kind), handle, field.target, field.name, indent);
        break;
      case RcFieldKind::AcodeAction: action(place, field.name, indent); break;
      case RcFieldKind::Block: block(place, field.name, indent); break;
      case RcFieldKind::AcodeOrOne:
        // Has to come before the fall-through, or the marker 1 would be resolved as an Acode
        // handle.
        if (handle == 1) break;
        [[fallthrough]];
      case RcFieldKind::AcodeRecord:
      case RcFieldKind::IvRecord:
        // Without a target layout there is nothing to decode, so the handle is just checked to
        // reach two readable bytes.
        if (field.target)
          record(*field.target, place, field.name, indent);
        else
          resolves(place, 2, field.name, indent);
        break;
      case RcFieldKind::IvArray:
      case RcFieldKind::AcodeArray: {
        // The count is read as a signed 16-bit value, so 0xffff is -1 and lists no rows.
        int count = static_cast<int16_t>(bytes[static_cast<size_t>(field.countOffset)] |
                                         (bytes[static_cast<size_t>(field.countOffset) + 1] << 8));
        for (int i = 0; i < count && i < kChainStepLimit; ++i) {
          // Rows lie back to back and have no links: with a 12-byte layout, row 2 starts 24 bytes
          // after the first.
          RcPlace row{place.kind, place.segment, place.offset + static_cast<uint32_t>(i) * field.target->size};
          // Stops at the first row that does not resolve, so a count that is too large gives one
          // finding and not one for each remaining row.
          if (rcResolve(image_, row, field.target->size) != RcResolve::Ok) {
            resolves(row, field.target->size, std::string(field.name) + " row " + std::to_string(i), indent);
            break;
          }
          record(*field.target, row, std::string(field.name) + "[" + std::to_string(i) + "]", indent);
        }
        break;
      }
      case RcFieldKind::ItemList: items(*field.target, place, field.name, indent); break;
      default: break;
    }
  }

  // The plan (its bytes, within its stored length) and the key records the
  // key list names, as many as the bracket block counts.
  void bracketKeys(const RcPlace& place, int indent) {
    std::optional<BracketBlock> bracket = rcRead<BracketBlock>(image_, place);
    if (!bracket) return;
    if (bracket->plan != 0) {
      RcPlace plan = rcPlace(RcSeg::Acode, bracket->plan);
      // The head is read first because the plan's full length is stored in it. That length
      // includes the head, so a smaller one is reported; otherwise skipping the head would run
      // past the bytes fetched.
      std::optional<PlanHead> head = rcRead<PlanHead>(image_, plan);
      if (!head) {
        resolves(plan, sizeof(PlanHead), "plan", indent);
      } else if (head->length < sizeof(PlanHead)) {
        fault(RcFault::OutOfRange, plan, "plan length " + std::to_string(head->length), indent);
      } else if (resolves(plan, head->length, "plan", indent)) {
        line(indent, "plan " + rcPlaceName(plan) + " " +
                         hexBytes(rcBytes(image_, plan, head->length).subspan(sizeof(PlanHead))));
      }
    }
    if (bracket->keyList == 0 || bracket->keyRecordCount <= 0) return;
    RcPlace list = rcPlace(RcSeg::Acode, bracket->keyList);
    // Four bytes come before the entries and each entry takes four, so 3 keys need 16 bytes and
    // entry 1 starts at offset 8.
    uint32_t size = 4u + 4u * static_cast<uint32_t>(bracket->keyRecordCount);
    if (!resolves(list, size, "key list", indent)) return;
    for (int i = 0; i < bracket->keyRecordCount; ++i) {
      RcPlace entryPlace{list.kind, list.segment, list.offset + 4u + 4u * static_cast<uint32_t>(i)};
      // Dereferenced without a test because the whole list was resolved above; keep that check
      // ahead of the loop.
      KeyListEntry entry = *rcRead<KeyListEntry>(image_, entryPlace);
      // An entry without a record is reported and skipped, and the keys after it are still listed.
      if (entry.keyRecord == 0) {
        fault(RcFault::OutOfRange, entryPlace, "key " + std::to_string(entry.ordinal) + " names no key record",
              indent);
        continue;
      }
      record(kRcKeyRecord, rcPlace(RcSeg::Acode, entry.keyRecord), "key " + std::to_string(entry.ordinal),
             indent);
    }
  }

  // The select-list record's expression code, HAVING code and aggregate
  // table, all inside the record's stored size, placed by word offsets.
  void selectList(const RcPlace& place, int indent) {
    std::optional<SelectDescriptor> d = rcRead<SelectDescriptor>(image_, place);
    if (!d) return;
    // The cast to unsigned 16 bits keeps sizes of 32768 and more from turning negative and then
    // into huge 32-bit values.
    auto size = static_cast<uint32_t>(static_cast<uint16_t>(d->size));
    // record() resolved the fixed part alone; everything below indexes up to the stored size, so
    // all of that has to resolve first.
    if (size < sizeof(SelectDescriptor) || !resolves(place, size, "select-list record", indent)) return;
    std::span<const uint8_t> bytes = rcBytes(image_, place, size);
    std::span<const uint8_t> segment = rcSegment(image_, place.kind, place.segment);
    // Reads a stored word offset and returns it in bytes, so a stored 10 becomes 20. Empty when
    // the word itself would end past the record.
    auto wordAt = [&](uint32_t byte) -> std::optional<uint32_t> {
      if (byte + 2 > size) return std::nullopt;
      return 2u * static_cast<uint16_t>(bytes[byte] | (bytes[byte + 1] << 8));
    };
    auto code = [&](uint32_t at, uint32_t length, bool declared, const std::string& label) {
      RcPlace cellPlace{place.kind, place.segment, place.offset + at};
      // The order matters: once the offset is known to be below the size, the subtraction cannot
      // wrap around.
      if (at >= size || (declared && length > size - at)) {
        fault(RcFault::OutOfRange, cellPlace, label + " outside the select-list record", indent);
        return;
      }
      // Select-list items carry no length, so they get the rest of the record as room; HAVING and
      // aggregate code have to fill their stated length exactly.
      cell(segment, cellPlace, declared ? length : size - at, declared, label, indent);
    };
    for (int i = 0; i < d->itemCount && i < kChainStepLimit; ++i) {
      // The table offset counts words and so does each entry: table offset 12 and item 2 give byte
      // 24 + 4 = 28, where that item's own word offset is stored.
      std::optional<uint32_t> at = wordAt(2u * static_cast<uint16_t>(d->itemTable) + 2u * static_cast<uint32_t>(i));
      if (!at) {
        fault(RcFault::OutOfRange, place, "select-list item table", indent);
        return;
      }
      code(*at, 0, false, "item[" + std::to_string(i) + "]");
    }
    if (d->havingWords > 0)
      code(2u * static_cast<uint16_t>(d->having), 2u * static_cast<uint32_t>(d->havingWords), true, "having");
    for (int i = 0; i < d->aggregateCount && i < kChainStepLimit; ++i) {
      uint32_t at = 2u * static_cast<uint16_t>(d->aggregates) + static_cast<uint32_t>(i) * sizeof(AggregateEntry);
      RcPlace entryPlace{place.kind, place.segment, place.offset + at};
      if (at + sizeof(AggregateEntry) > size) {
        fault(RcFault::OutOfRange, entryPlace, "aggregate entry outside the select-list record", indent);
        return;
      }
      AggregateEntry entry;
      // Copied out because a position inside the byte span need not be aligned for the struct.
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      std::string label = "aggregate[" + std::to_string(i) + "]";
      record(kRcAggregateEntry, entryPlace, label, indent);
      // The code is placed relative to the select-list record and not by a handle, so it is
      // decoded here and not by the walk of the entry's fields.
      if (entry.codeLength > 0)
        code(2u * static_cast<uint16_t>(entry.code), static_cast<uint32_t>(entry.codeLength), true, label + ".code");
    }
  }

  // Items one after the other up to the end item.
  void items(const RcRecordDesc& desc, const RcPlace& first, const std::string& label, int indent) {
    line(indent, label + ":");
    RcPlace place = first;
    for (int i = 0; i < kChainStepLimit; ++i) {
      // Just the end item's size is asked for at first, since the end item may be shorter than a
      // full item and lie at the very end of the segment.
      if (!resolves(place, kItemEndSize, label + " item", indent + 1)) return;
      std::span<const uint8_t> head = rcBytes(image_, place, kItemEndSize);
      if ((head[offsetof(AssignmentItem, flags)] | (head[offsetof(AssignmentItem, flags) + 1] << 8)) & kItemEnd) {
        line(indent + 1, "end " + rcPlaceName(place));
        return;
      }
      record(desc, place, "[" + std::to_string(i) + "]", indent + 1);
      // record() returns nothing, so the place is asked again; stepping on from an item that does
      // not fit would only repeat its finding.
      if (rcResolve(image_, place, desc.size) != RcResolve::Ok) return;
      place.offset += desc.size;
    }
  }

  void action(const RcPlace& place, const std::string& label, int indent) {
    if (!resolves(place, sizeof(StatementHead), "action", indent)) return;
    int code = rcBytes(image_, place, sizeof(StatementHead))[offsetof(StatementHead, code)];
    const RcActionRow& row = rcActionRow(code);
    // Reported at the first visit alone; on later ones record() prints "(above)".
    if (!rcActionHandled(code) && !decoded_.count(keyOf(place)))
      fault(RcFault::UnhandledAction, place, "code " + std::to_string(code), indent);
    record(*row.layout, place, label + " " + std::to_string(code) + " " + row.name, indent);
  }

  // A chain of actions (desc null) or of records of one layout.
  void chain(RcSeg kind, SegHandle first, const RcRecordDesc* desc, const std::string& label, int indent) {
    Nest nest(depth_);
    if (tooDeep(rcPlace(kind, first), indent)) return;
    line(indent, label + ":");
    // A fresh id for each walk of a chain, so a second walk over the same links is seen as joining
    // another chain.
    int id = ++chains_;
    std::set<PlaceKey> own;
    SegHandle handle = first;
    for (int step = 0; handle != 0 && step < kChainStepLimit; ++step) {
      RcPlace place = rcPlace(kind, handle);
      PlaceKey key = keyOf(place);
      // Tested before the owner map. With links 10, 20, 10 the second 10 is a cycle, while a chain
      // 40, 20 walked later is reported as joining at 20. Both end the walk of that chain.
      if (own.count(key)) {
        fault(RcFault::ChainCycle, place, label + " returns to " + rcPlaceName(place), indent + 1);
        return;
      }
      auto owner = chainOwner_.find(key);
      if (owner != chainOwner_.end() && owner->second != id) {
        fault(RcFault::SharedTail, place, label + " joins another chain at " + rcPlaceName(place), indent + 1);
        return;
      }
      own.insert(key);
      chainOwner_[key] = id;
      // The link is the first two bytes of each record, and it is checked apart from the full
      // layout. The chain can thus go on past a record that is too short to decode but still has a
      // readable link.
      if (!resolves(place, 2, label + " link", indent + 1)) return;
      if (desc)
        record(*desc, place, "-", indent + 1);
      else
        action(place, "-", indent + 1);
      std::span<const uint8_t> link = rcBytes(image_, place, 2);
      handle = static_cast<SegHandle>(link[0] | (link[1] << 8));
    }
  }

  void block(const RcPlace& place, const std::string& label, int indent) {
    std::optional<BlockRecord> b = rcRead<BlockRecord>(image_, place);
    if (!b) {
      // Called for its report: it adds the finding that says why the block could not be read.
      resolves(place, sizeof(BlockRecord), "BlockRecord", indent);
      return;
    }
    // Tested before record() marks the place, because a block must be reached once; a second visit
    // is a finding and leaves the id counter alone.
    if (decoded_.count(keyOf(place))) {
      fault(RcFault::BlockOrder, place, "block " + std::to_string(b->blockId) + " reached twice", indent);
      return;
    }
    // The counter moves on by one even after a mismatch and does not adopt the stored id.
    if (b->blockId != nextBlockId_)
      fault(RcFault::BlockOrder, place,
            "block id " + std::to_string(b->blockId) + " where " + std::to_string(nextBlockId_) + " comes next",
            indent);
    if (b->depth != blockDepth_ + 1)
      fault(RcFault::BlockDepth, place,
            "depth " + std::to_string(b->depth) + " inside depth " + std::to_string(blockDepth_), indent);
    ++nextBlockId_;
    // The option bit has to be set exactly when singlePass is 0. Bit set with singlePass 0 passes,
    // as does bit clear with singlePass 1; the other pairings are reported.
    if (((b->optionFlags & kBlockNextAllowed) != 0) != (b->singlePass == 0))
      fault(RcFault::BlockFlags, place,
            "singlePass " + std::to_string(b->singlePass) + " with option byte " + std::to_string(b->optionFlags),
            indent);
    checkBufferScopes(*b, place, indent);
    int outerDepth = blockDepth_;
    // Nested blocks are compared with the depth stored here, so one odd depth is not reported
    // again for each block inside. The outer value is put back afterwards for the blocks that
    // follow.
    blockDepth_ = b->depth;
    record(kRcBlockRecord, place, label, indent);
    blockDepth_ = outerDepth;
    // Has to come after record(), which walks the nested blocks and moves the counter. If block 2
    // holds blocks 3 and 4, the counter is now 5 and 4 is expected; a block with none inside names
    // its own id.
    if (b->lastNestedId != nextBlockId_ - 1)
      fault(RcFault::LastNestedId, place,
            "lastNestedId " + std::to_string(b->lastNestedId) + ", highest nested id " +
                std::to_string(nextBlockId_ - 1),
            indent);
  }

  // Each buffer-scope element names a buffer slot the header counts.
  void checkBufferScopes(const BlockRecord& b, const RcPlace& blockPlace, int indent) {
    SegHandle handle = b.bufferScopes;
    std::set<SegHandle> seen;
    while (handle != 0 && seen.insert(handle).second) {  // a cycle is the chain walk's report
      RcPlace place = rcPlace(RcSeg::Acode, handle);
      std::optional<BufferPairElement> element = rcRead<BufferPairElement>(image_, place);
      if (!element) return;  // the chain walk reports it
      // Table ids count from 0, so a header count of 3 allows 0 to 2.
      if (element->tableId < 0 || element->tableId >= header_.tableCount)
        fault(RcFault::ScopeTableId, place,
              "table id " + std::to_string(element->tableId) + " of block at " + rcPlaceName(blockPlace) +
                  ", header counts " + std::to_string(header_.tableCount),
              indent);
      handle = element->next;
    }
  }

  // Chain 38 holds the NEW GLOBAL SHARED MEMPTR variables (state 3), chain
  // 52 the others (states 0 and 2) of the procedure itself (routine 0).
  void checkMemptrChain(SegHandle handle, size_t headerOffset, bool global) {
    std::set<SegHandle> seen;
    while (handle != 0 && seen.insert(handle).second) {  // a cycle is the chain walk's report
      RcPlace place = rcPlace(RcSeg::InitVal, handle);
      std::optional<MemptrVarRecord> record = rcRead<MemptrVarRecord>(image_, place);
      if (!record) return;  // the chain walk reports it
      // The routine is compared for the second chain alone. A record that does not fit is reported
      // and the chain is followed further.
      bool fits = global ? record->sharingState == 3
                         : (record->sharingState == 0 || record->sharingState == 2) && record->routineId == 0;
      if (!fits)
        fault(RcFault::MemptrChain, place,
              "sharing state " + std::to_string(record->sharingState) + ", routine " +
                  std::to_string(record->routineId) + " in the chain at header " + std::to_string(headerOffset),
              0);
      handle = record->next;
    }
  }

  void checkSortChainLength() {
    SegHandle handle = header_.sortRecordChain;
    int length = 0;
    // Stops one step past the header's count, which is enough to prove the chain too long and also
    // ends a cycle: with a count of 2 the loop leaves at length 3.
    while (handle != 0 && length <= header_.recordPhraseCount && length < kChainStepLimit) {
      std::optional<SortRecord> sort = rcRead<SortRecord>(image_, rcPlace(RcSeg::InitVal, handle));
      if (!sort) return;  // the chain walk reports it
      ++length;
      handle = sort->next;
    }
    if (length > header_.recordPhraseCount)
      fault(RcFault::SortChainTooLong, {RcSeg::InitVal, 0, offsetof(ProcedureHeader, sortRecordChain)},
            "more than " + std::to_string(header_.recordPhraseCount) + " sort records", 0);
  }

  void expression(SegHandle handle, const std::string& label, int indent) {
    RcPlace place = rcPlace(RcSeg::Ecode, handle);
    if (!resolves(place, 4, label, indent)) return;
    // Marks the start of the expression alone; the operand cells inside it are not added to the
    // set.
    if (!decoded_.insert(keyOf(place)).second) {
      line(indent, label + " " + rcPlaceName(place) + " (above)");
      return;
    }
    std::span<const uint8_t> segment = rcSegment(image_, RcSeg::Ecode, place.segment);
    // The handle gives no length, so the cell may use the room up to the segment's end and its
    // size is not compared with that room.
    cell(segment, place, static_cast<uint32_t>(segment.size()) - place.offset, false, label, indent);
  }

  // One cell and, unless its operands are data, its operand cells.
  void cell(std::span<const uint8_t> segment, const RcPlace& place, uint32_t room, bool declared,
            const std::string& label, int indent) {
    Nest nest(depth_);
    if (tooDeep(place, indent)) return;
    RcCellFault parseFault = RcCellFault::None;
    RcCell c = rcCellParse(segment, place.offset, room, &parseFault);
    std::string text = label + " " + rcPlaceName(place) + " op " + std::to_string(c.opcode) +
                       (c.extended ? " ext" : "") + " type " + std::to_string(c.type);
    // Operand offsets and lengths are used just when the parse found no fault.
    if (parseFault == RcCellFault::None) text += dataText(segment, place, c, indent);
    line(indent, text);
    // Indexed by the parse fault's numeric value, so the order has to match RcCellFault. The first
    // entry fills the slot of None, which is never looked up.
    static const RcFault kCellFaults[] = {RcFault::CellTruncated, RcFault::CellTruncated,
                                          RcFault::CellBadOpcode, RcFault::CellNotAligned,
                                          RcFault::CellLengthOff};
    if (parseFault != RcCellFault::None) {
      fault(kCellFaults[static_cast<int>(parseFault)], place, "opcode " + std::to_string(c.opcode), indent + 1);
      return;
    }
    // An operand cell has to fill its slot exactly: 12 bytes in a slot of 16 is reported, and its
    // own operands are not walked.
    if (declared && c.size != room) {
      fault(RcFault::CellLengthOff, place,
            "cell of " + std::to_string(c.size) + " bytes in a slot of " + std::to_string(room), indent + 1);
      return;
    }
    // Data operands come first and are already on the cell's line, so the walk starts behind them:
    // with 1 data operand out of 3, cells [1] and [2] follow. The minimum covers a data count
    // above the number of operands present.
    for (size_t i = static_cast<size_t>(std::min<int>(c.dataOperands, static_cast<int>(c.operands.size())));
         i < c.operands.size(); ++i) {
      RcPlace operand{place.kind, place.segment, place.offset + c.operands[i].offset};
      cell(segment, operand, c.operands[i].length, true, "[" + std::to_string(i) + "]", indent + 1);
    }
  }

  // The data operands: text strings resolved, field references decoded,
  // other data in hex.
  std::string dataText(std::span<const uint8_t> segment, const RcPlace& place, const RcCell& c, int indent) {
    std::string text;
    for (size_t i = 0; i < c.operands.size() && static_cast<int>(i) < c.dataOperands; ++i) {
      std::span<const uint8_t> data = segment.subspan(place.offset + c.operands[i].offset, c.operands[i].length);
      // Bytes 0-1 hold the table, 2-3 the position, both signed, and byte 4 the type. Data shorter
      // than 8 bytes falls through to the hex form.
      if (rcIsFieldReference(c.opcode) && data.size() >= 8) {
        char field[64];
        std::snprintf(field, sizeof field, " field table %d position %d type %d",
                      static_cast<int16_t>(data[0] | (data[1] << 8)), static_cast<int16_t>(data[2] | (data[3] << 8)),
                      data[4]);
        text += field;
      } else if (c.opcode == kOpTextString && data.size() >= 4) {
        auto handle = static_cast<SegHandle>(data[0] | (data[1] << 8));
        text += " text " + textField(handle, place, "string", indent + 1);
      } else {
        text += " data " + hexBytes(data);
      }
    }
    return text;
  }
};

}  // namespace

// The walker lives for this one call, and the returned result owns its listing and findings.
RcWalkResult rcWalk(const RcodeImage& image) { return Walker(image).run(); }
