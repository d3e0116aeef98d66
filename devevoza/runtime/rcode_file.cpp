/*
 * Stores a compiled procedure as an r-code file and loads one back, from a file of its own or from
 * a library member. Writing first works out a layout, a table of offsets and sizes plus the
 * segments in order, then sends header, table and segments to a temporary file that is renamed
 * over the target. Reading checks header and table against the bytes at hand, then takes the
 * segments in the same order into the execution buffer. A mapped member depends on that order,
 * since a cursor finds its segments and not their offsets.
 */
#include "devevoza/runtime/rcode_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_file.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"

namespace {

// ---- Writing --------------------------------------------------------------

struct SegmentOut {
  uint16_t segment;
  uint16_t size;
};

// A negative number, the no-segment mark, a missing segment table or a number past its capacity
// all give "no segment" with size 0, which layoutOf leaves out.
SegmentOut segmentOut(int32_t number) {
  if (number < 0 || number == kXbNoSegment || !xbRegs.table || static_cast<uint32_t>(number) >= xbRegs.capacity)
    return {kXbNoSegment, 0};
  const auto segment = static_cast<uint16_t>(number);
  return {segment, static_cast<uint16_t>(xbRegs.table[segment].size)};
}

// Appends the record's bytes as they lie in memory, so T must be a plain struct whose layout is
// the file's layout.
template <class T>
void putRecord(std::vector<uint8_t>& out, const T& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The segments in file order, and the table that says where they lie.
struct FileLayout {
  std::vector<SegmentOut> order;
  std::vector<uint8_t> table;  // the fixed part and the variable parts
  // Sum of the segment sizes alone; header and table are not counted.
  uint32_t total = 0;
};

// Gives every segment an offset counted from the first byte after the table. With an initial-value
// segment of 100 bytes and an action segment of 50, the action segment gets offset 100 and the
// next one 150. The order of the place calls is the file order, and rcReadFile must follow it.
FileLayout layoutOf(const ProcDesc* proc, bool v909) {
  FileLayout layout;
  uint32_t running = 0;
  auto place = [&](SegmentOut out, uint32_t* offset, uint16_t* size) {
    // An absent segment leaves its offset and size at zero, which the reader takes as no segment.
    if (out.segment == kXbNoSegment) return;
    if (offset) *offset = running;
    *size = out.size;
    running += out.size;
    layout.order.push_back(out);
  };
  // The table is always built in the wide 909 form; for version 908 its fields are copied into the
  // narrower struct at the end.
  RcSegTable909 t{};
  // No offset is recorded because this segment comes first and so lies at offset 0; the reader
  // relies on that.
  place(segmentOut(proc->ivSeg), nullptr, &t.initValSize);
  for (int i = 0; i < (v909 ? 4 : 1); ++i) place(segmentOut(proc->acodeSegs[i]), &t.acodeOffset[i], &t.acodeSize[i]);
  for (int i = 0; i < 4; ++i) place(segmentOut(proc->ecodeSegs[i]), &t.ecodeOffset[i], &t.ecodeSize[i]);
  std::vector<uint8_t> variable;
  t.iprocCount = proc->iprocCount;
  for (uint16_t i = 0; i < proc->iprocCount; ++i) {
    RcIprocEntry entry{0, 0, proc->iprocSegs[i].number};
    place(segmentOut(proc->iprocSegs[i].segment), &entry.offset, &entry.size);
    putRecord(variable, entry);
  }
  if (proc->frameCount) {
    // The stored count includes an empty entry 0, because frames are numbered from 1: two frames
    // give a count of 3 and three entries.
    t.frameCount = static_cast<uint16_t>(proc->frameCount + 1);
    putRecord(variable, RcFrameEntry{});
    for (uint16_t f = 1; f <= proc->frameCount; ++f) {
      RcFrameEntry entry{};
      place(segmentOut(proc->frameSegs[f].segment), &entry.offset, &entry.size);
      putRecord(variable, entry);
    }
  }
  if (proc->textCount) {
    const std::string codePage = drargsText(StartupKey::CpInternal);
    const size_t before = variable.size();
    for (uint16_t i = 0; i < proc->textCount; ++i) {
      RcTextEntryTail tail{};
      place(segmentOut(proc->textSegs[i].segment), &tail.offset, &tail.size);
      // A text without bytes gets no directory entry, so the texts after it move down one index
      // when the file is read back.
      if (tail.size == 0) continue;
      // A missing language is written as "?", since an entry that starts with a zero byte would
      // end the directory for the reader.
      const char* language = proc->textSegs[i].language ? proc->textSegs[i].language : "?";
      variable.insert(variable.end(), language, language + std::strlen(language) + 1);
      // The tail starts zeroed, so a short code page name is zero-ended; one that fills the field
      // has no end mark, and the reader bounds its length for that reason.
      std::memcpy(tail.codePage, codePage.data(), std::min(codePage.size(), kRcCodePageName));
      putRecord(variable, tail);
    }
    // The zero byte ends the directory and is counted in textDirLength.
    variable.push_back(0);
    t.textDirLength = static_cast<uint16_t>(variable.size() - before);
  }
  // These zero bytes follow the text directory and belong to no count; the reader accepts them
  // because it only asks that the counted parts fit in the table.
  if (proc->iprocCount) variable.insert(variable.end(), kRcIprocTrailer, 0);
  place(segmentOut(proc->debugSeg), &t.debugOffset, &t.debugSize);
  layout.total = running;
  if (v909) {
    putRecord(layout.table, t);
  } else {
    RcSegTable908 s{};
    s.acodeOffset = t.acodeOffset[0];
    std::memcpy(s.ecodeOffset, t.ecodeOffset, sizeof s.ecodeOffset);
    s.debugOffset = t.debugOffset;
    s.initValSize = t.initValSize;
    s.acodeSize = t.acodeSize[0];
    std::memcpy(s.ecodeSize, t.ecodeSize, sizeof s.ecodeSize);
    s.debugSize = t.debugSize;
    s.iprocCount = t.iprocCount;
    s.frameCount = t.frameCount;
    s.textDirLength = t.textDirLength;
    putRecord(layout.table, s);
  }
  layout.table.insert(layout.table.end(), variable.begin(), variable.end());
  return layout;
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
  while (n) {
    const ssize_t written = ::write(fd, data, n);
    // write may take fewer bytes than asked, so the loop goes on with the rest. A result of 0
    // counts as failure, otherwise the loop could spin without progress.
    if (written <= 0) return false;
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// ---- Reading ----------------------------------------------------------------

// A bounded view: every read says whether it lies inside.
struct Bytes {
  std::span<const uint8_t> all;
  // Comparing n with what is left after offset, and not offset + n with the size, keeps a huge
  // value from wrapping round and passing.
  bool has(uint64_t offset, uint64_t n) const { return offset <= all.size() && n <= all.size() - offset; }
  template <class T>
  bool read(uint64_t offset, T* out) const {
    if (!has(offset, sizeof(T))) return false;
    std::memcpy(out, all.data() + offset, sizeof(T));
    return true;
  }
};

// Action segments 1 to 3 do not exist in version 908; their sizes stay zero, so the reading loop
// finds no segment for them.
RcSegTable909 widen908(const RcSegTable908& s) {
  RcSegTable909 t{};
  t.initValOffset = s.initValOffset;
  t.acodeOffset[0] = s.acodeOffset;
  std::memcpy(t.ecodeOffset, s.ecodeOffset, sizeof t.ecodeOffset);
  t.debugOffset = s.debugOffset;
  t.initValSize = s.initValSize;
  t.acodeSize[0] = s.acodeSize;
  std::memcpy(t.ecodeSize, s.ecodeSize, sizeof t.ecodeSize);
  t.debugSize = s.debugSize;
  t.iprocCount = s.iprocCount;
  t.frameCount = s.frameCount;
  t.textDirLength = s.textDirLength;
  return t;
}

// Next multiple of 4: 41 gives 44, and 44 stays 44.
uint32_t roundUp4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

// The largest number of bytes a character of the code page takes.
int maxCharBytes(const std::string& codePage) {
  std::string lower(codePage);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "utf-8" || lower == "utf8" ? 4 : 1;
}

struct Reader {
  const char* path;
  ProcDesc* proc;
  Bytes file;           // from the member's first byte
  bool mapped = false;
  uint64_t segmentsAt = 0;  // where the segments begin
  uint64_t segmentArea = 0;  // bytes from there to the end

  // Always returns false, so a check can report and fail in one statement.
  bool fail(int number, std::initializer_list<MsgArg> args) {
    msgn(number, args);
    return false;
  }
  bool reported = false;  // a segment failure already gave its own message
  bool damaged() { return reported ? false : fail(kMsgRcNotRcode, {path}); }

  // The file position of a segment at a table offset (plain layout) and
  // whether its size bytes lie inside.
  bool locate(uint32_t offset, uint32_t size, uint64_t* at) {
    if (mapped) {
      // In a mapped member each segment sits behind its slot; the caller
      // walks them in file order.
      *at = 0;
      return true;
    }
    // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap and appear to
    // fit.
    if (static_cast<uint64_t>(offset) + size > segmentArea) return false;
    *at = segmentsAt + offset;
    return true;
  }

  // A segment read into the execution buffer (room bytes, room >= size);
  // 0xFFFF for size 0, false when it does not fit.
  bool segment(uint32_t offset, uint32_t size, uint32_t room, uint16_t* number, uint64_t* mappedCursor) {
    *number = kXbNoSegment;
    // An empty segment has no slot in a mapped member, so the cursor must not move.
    if (size == 0) return true;
    if (mapped) {
      // Slots start at multiples of 4: if the last segment ended at 41, the next slot header is at
      // 44 and its data follows kRcSlotSize bytes later.
      const uint64_t slot = roundUp4(*mappedCursor);
      if (!file.has(slot, kRcSlotSize + uint64_t{size})) return false;
      // The segment is registered as a pointer into the member's own bytes and not copied, so
      // those bytes must outlive the registered segment.
      const uint8_t* s = file.all.data() + slot;
      uint16_t slotSegment;
      std::memcpy(&slotSegment, s + kRcSlotSegment, 2);
      if (s[kRcSlotFlags] != kRcSlotInPlace || s[kRcSlotCheck] != kRcSlotCheckValue || slotSegment != kRcSlotNoSegment)
        return false;
      *number = xbSegRegister(size, const_cast<uint8_t*>(s + kRcSlotSize), kXbInPlace);
      if (*number == kXbNoSegment) {
        // A full table fails this load only; the session goes on.
        reported = true;
        return fail(kMsgRcTableFull, {});
      }
      *mappedCursor = slot + kRcSlotSize + size;
      return true;
    }
    uint64_t at;
    if (!locate(offset, size, &at) || !file.has(at, size)) return false;
    *number = xbSegmentAlloc(room);
    if (*number == kXbNoSegment) return false;
    // Only size bytes are filled; when room is larger, the rest is left for convertTexts to clear.
    std::memcpy(xbSegmentData(*number), file.all.data() + at, size);
    return true;
  }
};


// The copy is malloc'd and zero-ended, and belongs to the caller.
char* fileTextCopy(const char* text, size_t n) {
  char* copy = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Converts a text segment's zero-ended strings in place; with widening n,
// every string keeps its slot scaled by n.
bool convertTexts(uint8_t* data, uint32_t size, int n, const CpTable* table) {
  if (!table) return true;
  // The source is read from a copy because the converted strings are written over the same buffer.
  std::vector<uint8_t> aside(data, data + size);
  // Clearing the whole widened area supplies the end marks. With n = 4, "ab" at 0 may fill bytes 0
  // to 7, bytes 8 to 11 stay zero, and the string that began at 3 now begins at 12.
  if (n > 0) std::memset(data, 0, static_cast<size_t>(size) * n);
  uint32_t at = 0;
  while (at < size) {
    const auto* start = reinterpret_cast<const char*>(aside.data() + at);
    const size_t length = strnlen(start, size - at);
    const size_t scale = n > 0 ? static_cast<size_t>(n) : 1;
    char* target = reinterpret_cast<char*>(data) + at * scale;
    size_t written = 0;
    const int result = cpConvert(target, length * scale, start, length, table, &written);
    // A conversion that had to replace characters is accepted; other results give up the load.
    if (result != kCpDone && result != kCpReplaced) return false;
    at += static_cast<uint32_t>(length) + 1;
  }
  return true;
}

}  // namespace

// Reports failures by message only, as it returns nothing. The temporary file lies in the target's
// directory so that the rename stays within one file system and readers see either the old file or
// the complete new one.
void rcWriteFile(const char* path, ProcDesc* proc) {
  const std::string target(path);
  const size_t slash = target.find_last_of('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".rcXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    msgn(kMsgRcCannotCreate, {path});
    return;
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  // A second action segment is what calls for version 909, as the 908 table has room for one.
  const bool v909 = proc->acodeSegs[1] >= 0;
  if (v909) msgn(kMsgRcManyActionSegments, {path});
  proc->version = static_cast<int16_t>(v909 ? kRcFileVersion909 : kRcFileVersion908);
  const FileLayout layout = layoutOf(proc, v909);
  RcFileHeader header{};
  header.magic = kRcFileMagic;
  header.writeTime = static_cast<uint32_t>(std::time(nullptr));
  header.compileStatus = proc->compileStatus;
  header.version = static_cast<uint16_t>(proc->version);
  header.tableLength = static_cast<uint16_t>(layout.table.size());
  header.totalSize = layout.total;
  bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(&header), sizeof header) &&
            writeAll(fd, layout.table.data(), layout.table.size());
  // Segments must go out in layout order, because each offset is the sum of the sizes before it. A
  // segment that cannot be loaded fails the whole write.
  for (size_t i = 0; ok && i < layout.order.size(); ++i) {
    const uint8_t* data = xbSegmentLoad(layout.order[i].segment);
    ok = data && writeAll(fd, data, layout.order[i].size);
  }
  // close stands first so that the descriptor is released even after a failed write, and an error
  // it reports counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  // A short write leaves no partial file under the target's name.
  if (!ok || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    msgn(kMsgRcCannotCreate, {path});
  }
}

// Returns 0, or -1 after a message. After a failure proc keeps what was filled in so far, so the
// caller still has to deal with those segments and allocations.
int rcReadFile(const char* path, ProcDesc* proc, const char* name, const RcMemberBytes* member) {
  std::vector<uint8_t> whole;
  Reader r{path, proc, {}};
  if (member) {
    r.file.all = member->bytes;
    r.mapped = member->mapped;
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      msgn(kMsgRcCannotOpen, {path});
      return -1;
    }
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.file.all = whole;
    struct stat st{};
    if (::stat(path, &st) == 0) proc->rcodeTime = static_cast<uint32_t>(st.st_mtime);
  }
  RcFileHeader header;
  if (!r.file.read(0, &header) || header.magic != kRcFileMagic) {
    msgn(kMsgRcNotRcode, {path});
    return -1;
  }
  if (header.version != kRcFileVersion908 && header.version != kRcFileVersion909) {
    msgn(kMsgRcBadVersion, {static_cast<int64_t>(header.version), int64_t{908}, path});
    return -1;
  }
  proc->version = static_cast<int16_t>(header.version);
  proc->totalBytes = static_cast<int32_t>(header.totalSize);
  proc->compileStatus = header.compileStatus;
  proc->segTableLength = header.tableLength;
  proc->cr_save |= kSaveFromFile;
  if (member) {
    proc->cr_lib_name = member->library;
    proc->memberOffset = static_cast<int32_t>(member->memberOffset);
    proc->rcodeTime = kLibraryRcodeTime;
    if (member->mapped) proc->crdir_flags |= kDirMapped;
  }

  // The table, as a 909 fixed part followed by the variable parts.
  const uint64_t tableAt = sizeof header + header.optionalLength;
  const size_t fixed = header.version == kRcFileVersion909 ? sizeof(RcSegTable909) : sizeof(RcSegTable908);
  // The minimum length also keeps the subtraction for variableLength below from wrapping. Here and
  // further down, the comma expression reports the damage and then yields -1.
  if (header.tableLength < fixed || !r.file.has(tableAt, header.tableLength)) return r.damaged(), -1;
  RcSegTable909 t{};
  if (header.version == kRcFileVersion909) {
    r.file.read(tableAt, &t);
  } else {
    RcSegTable908 s;
    r.file.read(tableAt, &s);
    t = widen908(s);
  }
  const uint64_t variableAt = tableAt + fixed;
  const uint64_t variableLength = header.tableLength - fixed;
  const uint64_t iprocBytes = uint64_t{t.iprocCount} * sizeof(RcIprocEntry);
  const uint64_t frameBytes = uint64_t{t.frameCount} * sizeof(RcFrameEntry);
  // This one check covers the later reads of the internal procedure, frame and text directory
  // entries, which is why their results are not tested again.
  if (iprocBytes + frameBytes + t.textDirLength > variableLength) return r.damaged(), -1;
  const uint64_t framesAt = variableAt + iprocBytes;
  const uint64_t textDirAt = framesAt + frameBytes;
  r.segmentsAt = tableAt + header.tableLength;
  if (r.mapped) r.segmentsAt = roundUp4(r.segmentsAt);
  // Rounding up can move the start past the end of the bytes, and the next subtraction would then
  // wrap.
  if (r.segmentsAt > r.file.all.size()) return r.damaged(), -1;
  r.segmentArea = r.file.all.size() - r.segmentsAt;
  uint64_t cursor = r.segmentsAt;  // the mapped walk: the next slot

  // Positions are kept just for a member that is not mapped. They count from the start of the
  // library: a member at 1000 with segments at 200 puts offset 50 at 1250.
  if (member && !member->mapped) proc->libSegPos = static_cast<LibSegPos*>(std::calloc(1, sizeof(LibSegPos)));
  auto position = [&](uint32_t offset) { return static_cast<int32_t>(member ? member->memberOffset + r.segmentsAt + offset : 0); };

  uint16_t number;
  if (!r.segment(0, t.initValSize, t.initValSize, &number, &cursor)) return r.damaged(), -1;
  proc->ivSeg = number;
  if (proc->libSegPos) proc->libSegPos->initVal = position(0);
  for (int i = 0; i < 4; ++i) {
    if (!r.segment(t.acodeOffset[i], t.acodeSize[i], t.acodeSize[i], &number, &cursor)) return r.damaged(), -1;
    proc->acodeSegs[i] = rcSegSigned(number);
    if (proc->libSegPos) proc->libSegPos->acode[i] = position(t.acodeOffset[i]);
  }
  proc->acodeSegs[4] = 0;
  proc->curAcodeSeg = static_cast<uint16_t>(proc->acodeSegs[0]);
  for (int i = 0; i < 4; ++i) {
    if (!r.segment(t.ecodeOffset[i], t.ecodeSize[i], t.ecodeSize[i], &number, &cursor)) return r.damaged(), -1;
    proc->ecodeSegs[i] = rcSegSigned(number);
    if (proc->libSegPos) proc->libSegPos->ecode[i] = position(t.ecodeOffset[i]);
  }
  proc->ecodeSegs[4] = 0;
  proc->curEcodeSeg = static_cast<uint16_t>(proc->ecodeSegs[0]);

  if (t.iprocCount) {
    proc->iprocSegs = static_cast<ProcIprocSeg*>(std::calloc(t.iprocCount, sizeof(ProcIprocSeg)));
    if (proc->libSegPos) proc->libSegPos->iprocs = static_cast<int32_t*>(std::calloc(t.iprocCount, sizeof(int32_t)));
    for (uint16_t i = 0; i < t.iprocCount; ++i) {
      RcIprocEntry entry;
      r.file.read(variableAt + i * sizeof entry, &entry);
      // The entry is marked as having no segment before the count takes it in, so a failure on the
      // next line leaves no counted entry unset.
      proc->iprocSegs[i] = {kXbNoSegment, entry.number};
      proc->iprocCount = static_cast<uint16_t>(i + 1);
      if (!r.segment(entry.offset, entry.size, entry.size, &number, &cursor)) return r.damaged(), -1;
      proc->iprocSegs[i].segment = number;
      if (proc->libSegPos) proc->libSegPos->iprocs[i] = position(entry.offset);
    }
  }
  // Entry 0 is the empty one, so a count of 1 means no frames. A count of 3 loads frames 1 and 2
  // and leaves frameCount at 2.
  if (t.frameCount > 1) {
    proc->frameSegs = static_cast<ProcFrameSeg*>(std::calloc(t.frameCount, sizeof(ProcFrameSeg)));
    for (uint16_t f = 0; f < t.frameCount; ++f) proc->frameSegs[f].segment = kXbNoSegment;
    if (proc->libSegPos) proc->libSegPos->frames = static_cast<int32_t*>(std::calloc(t.frameCount, sizeof(int32_t)));
    for (uint16_t f = 1; f < t.frameCount; ++f) {
      RcFrameEntry entry;
      r.file.read(framesAt + f * sizeof entry, &entry);
      proc->frameCount = f;
      if (!r.segment(entry.offset, entry.size, entry.size, &number, &cursor)) return r.damaged(), -1;
      proc->frameSegs[f] = {number, f};
      if (proc->libSegPos) proc->libSegPos->frames[f] = position(entry.offset);
    }
  }

  if (t.textDirLength) {
    // Count the entries first, checking each inside the directory.
    struct TextIn {
      std::string language;
      RcTextEntryTail tail;
    };
    std::vector<TextIn> texts;
    const auto* dir = reinterpret_cast<const char*>(r.file.all.data() + textDirAt);
    uint64_t at = 0;
    while (at < t.textDirLength && dir[at] != '\0') {
      const size_t length = strnlen(dir + at, t.textDirLength - at);
      // Language, its zero byte and the fixed tail must all fit before the tail is copied.
      if (at + length + 1 + sizeof(RcTextEntryTail) > t.textDirLength) return r.damaged(), -1;
      TextIn in{std::string(dir + at, length), {}};
      std::memcpy(&in.tail, dir + at + length + 1, sizeof in.tail);
      texts.push_back(in);
      at += length + 1 + sizeof(RcTextEntryTail);
    }
    if (!texts.empty()) {
      // The first entry's code page stands for all texts; the writer puts the same name in each
      // tail.
      const std::string codePage(texts[0].tail.codePage, strnlen(texts[0].tail.codePage, kRcCodePageName));
      const std::string session = drargsText(StartupKey::CpInternal);
      proc->crCodePage = fileTextCopy(codePage.data(), codePage.size());
      proc->textSegs = static_cast<ProcTextSeg*>(std::calloc(texts.size(), sizeof(ProcTextSeg)));
      if (proc->libSegPos) proc->libSegPos->texts = static_cast<int32_t*>(std::calloc(texts.size(), sizeof(int32_t)));
      // Every entry gets its language and the no-segment mark first, so textCount is right even if
      // loading a text fails below.
      for (size_t i = 0; i < texts.size(); ++i) {
        proc->textSegs[i] = {kXbNoSegment, fileTextCopy(texts[i].language.data(), texts[i].language.size())};
        proc->textCount = static_cast<uint16_t>(i + 1);
      }
      for (size_t i = 0; i < texts.size(); ++i) {
        const RcTextEntryTail& tail = texts[i].tail;
        if (tail.size == 0) continue;
        const CpTable* table = nullptr;
        int n = 0;
        if (r.mapped) {
          // Mapped text is used where it lies and cannot be converted, so its code page must be
          // the session's or "undefined".
          if (codePage != session && codePage != "undefined")
            return msgn(kMsgRcCodePageNotSession, {codePage, session}), -1;
        } else {
          if (cpFindTable(codePage.c_str(), session.c_str(), kCpQuiet, &table) != 0)
            return msgn(kMsgRcNoConversion, {codePage, session}), -1;
          if (table) n = maxCharBytes(session);
          // 0 stands for no widening. A UTF-8 session with a conversion table gives 4, so a text
          // of 100 bytes gets 400 bytes of room.
          if (n == 1) n = 0;
        }
        const uint32_t room = n > 0 ? tail.size * static_cast<uint32_t>(n) : tail.size;
        if (room > kRcTextWidenedMax) return r.damaged(), -1;
        if (!r.segment(tail.offset, tail.size, room, &number, &cursor)) return r.damaged(), -1;
        // Recorded before the conversion, so that a failed conversion still leaves the segment
        // reachable through proc.
        proc->textSegs[i].segment = number;
        if (proc->libSegPos) proc->libSegPos->texts[i] = position(tail.offset);
        if (!r.mapped && !convertTexts(xbSegmentData(number), tail.size, n, table))
          return msgn(kMsgRcNoConversion, {codePage, session}), -1;
        // With a width above 0, a string's offset in the text segment is its stored offset times
        // this width, as convertTexts places it.
        proc->textCharWidth = static_cast<int16_t>(n);
      }
    }
  }

  // The Debugger segment is read when asked for; only its place is kept.
  uint64_t debugAt = 0;
  if (!r.mapped && t.debugSize && !r.locate(t.debugOffset, t.debugSize, &debugAt)) return r.damaged(), -1;
  proc->debugSeg = -1;
  proc->debugSize = t.debugSize;
  proc->debugPos = static_cast<int32_t>((member ? member->memberOffset : 0) + debugAt);
  if (proc->libSegPos) proc->libSegPos->debug = proc->debugPos;

  if (!proc->name) crEntrySetNames(proc, name ? name : path, path);
  // Registering comes after every check, so a load that failed is never entered here or made
  // current.
  rcProcRegister(proc);
  rcProcDir.current = proc;
  return 0;
}
