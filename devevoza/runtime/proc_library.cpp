// Procedure libraries: the name registry, opening (header, CRC, directory),
// member lookup and load, closing, and the DVZPATH synchronisation.
#include "devevoza/runtime/proc_library.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "devevoza/rcode/rcode_file.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_file.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"

namespace {

// Entries are never removed, so a number keeps naming the same path after the library is closed,
// and opening that path again gives the same number.
struct RegistryEntry {
  std::string path;
  std::string codePage;
};
// Numbers are positions + 1, given in order of first registration.
std::vector<RegistryEntry> g_registry;
// Open libraries linked through next, newest first. A library joins only after its header and
// whole directory have been accepted.
ProcLibrary* g_open = nullptr;

int16_t registerLibrary(const std::string& path) {
  for (size_t i = 0; i < g_registry.size(); ++i)
    if (g_registry[i].path == path) return static_cast<int16_t>(i + 1);
  g_registry.push_back({path, {}});
  return static_cast<int16_t>(g_registry.size());
}

uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(getU32BE(p)); }

// Frees whatever the library still holds. mapLibrary sets fd to -1 and crLibClose clears mapping,
// so neither is released twice. Unlinking from g_open is left to the caller.
void releaseLibrary(ProcLibrary* library) {
  if (library->mapping) ::munmap(const_cast<uint8_t*>(library->mapping), library->length);
  if (library->fd >= 0) ::close(library->fd);
  delete library;
}

// Reads n bytes at an offset of a library through its file or mapping.
bool libraryRead(const ProcLibrary* library, uint64_t offset, void* out, size_t n) {
  // The length is compared by subtraction because offset + n could wrap. In a library of 1000
  // bytes, offset 990 allows 10 bytes and refuses 11.
  if (offset > library->length || n > library->length - offset) return false;
  if (library->mapping) {
    std::memcpy(out, library->mapping + offset, n);
    return true;
  }
  return ::pread(library->fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// One directory entry at `at` (its 255 byte); false when it is bad.
bool readEntry(ProcLibrary* library, uint64_t at, uint64_t limit, uint64_t* next) {
  uint8_t start[2];
  if (at + 2 > limit || !libraryRead(library, at, start, 2) || start[0] != kLibEntryStart) return false;
  // The second byte is the name length; the name follows it, and then the tail.
  const size_t n = start[1];
  if (at + n + kLibEntryOverhead > limit) return false;
  std::vector<uint8_t> entry(n + kLibEntryOverhead);
  if (!libraryRead(library, at, entry.data(), entry.size())) return false;
  LibEntryTail tail;
  std::memcpy(&tail, entry.data() + 2 + n, sizeof tail);
  // The CRC covers the name and the tail, but not the two leading bytes or the CRC itself. For a
  // 5-byte name that means bytes 2 to 6 and then byte 9 onward, since the CRC lies in bytes 7 and
  // 8.
  std::vector<uint8_t> covered(entry.begin() + 2, entry.begin() + 2 + static_cast<ptrdiff_t>(n));
  covered.insert(covered.end(), entry.begin() + 4 + static_cast<ptrdiff_t>(n), entry.end());
  if (utCrc16(0, covered.data(), static_cast<int>(covered.size())) != getU16BE(tail.crc)) return false;
  // An entry with an empty name is still checked and counted, but it cannot be looked up. If a
  // name occurs twice, the later entry replaces the earlier one.
  if (n) {
    library->index[std::string(reinterpret_cast<const char*>(entry.data() + 2), n)] =
        LibMember{be32(tail.offset), tail.kind, be32(tail.size), be32(tail.time)};
  }
  *next = at + entry.size();
  return true;
}

// Runs until entryCount entries have been read; filler does not count. Each pass moves forward, so
// a directory with too few entries ends in a failed read at the end of the file, not in an endless
// loop.
bool readDirectory(ProcLibrary* library) {
  uint64_t at = library->directoryOffset;
  for (uint16_t read = 0; read < library->entryCount;) {
    uint8_t byte;
    if (!libraryRead(library, at, &byte, 1)) return false;
    if (library->format == kLibFormatFile) {
      // Entries do not cross a 512-byte block; 254 or the last byte of a
      // block moves on to the next block.
      const uint64_t blockStart = library->directoryOffset +
                                  (at - library->directoryOffset) / kLibDirectoryBlock * kLibDirectoryBlock;
      // With the directory at 1000 and a position of 1600, the block runs from 1512 to 2024. An
      // end marker at 1600 therefore continues at 2024, and so does position 2023.
      const uint64_t blockEnd = blockStart + kLibDirectoryBlock;
      if (byte == kLibBlockEnd || at == blockEnd - 1) {
        at = blockEnd;
        continue;
      }
      if (!readEntry(library, at, blockEnd, &at)) return false;
    } else {
      // This format has no blocks, so filler is skipped byte by byte and an entry is bounded only
      // by the end of the library.
      if (byte == 0 || byte == kLibBlockEnd) {
        ++at;
        continue;
      }
      if (!readEntry(library, at, library->length, &at)) return false;
    }
    ++read;
  }
  return true;
}

// A missing or unopenable file stays silent unless report is set, but a file with bad contents is
// reported either way. The half-built library is freed here, so callers just return the null
// result.
ProcLibrary* openFailed(ProcLibrary* library, bool report, int number, std::initializer_list<MsgArg> args) {
  if (report || number == kMsgLibNotLibrary || number == kMsgLibHeaderCrc || number == kMsgLibBadEntry ||
      number == kMsgLibFormat)
    msgn(number, args);
  releaseLibrary(library);
  return nullptr;
}

bool mapLibrary(ProcLibrary* library) {
  void* base = ::mmap(nullptr, library->length, PROT_READ, MAP_SHARED, library->fd, 0);
  if (base == MAP_FAILED) {
    msgn(kMsgLibMapFailed, {library->path, "mmap", static_cast<int64_t>(errno)});
    return false;
  }
  library->mapping = static_cast<const uint8_t*>(base);
  ::close(library->fd);
  // The mapping stays valid after its descriptor is closed. The -1 tells releaseLibrary that there
  // is nothing left to close.
  library->fd = -1;
  return true;
}

// Empty items are dropped and a null list counts as empty, so "a.pl,,b.pl," gives a.pl and b.pl.
// Spaces are kept as part of an entry.
std::vector<std::string> pathEntries(const char* list) {
  std::vector<std::string> entries;
  for (std::string_view rest = list ? list : ""; !rest.empty();) {
    const size_t comma = rest.find(',');
    if (!rest.substr(0, comma).empty()) entries.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return entries;
}

// Paths are compared as plain text, so two spellings of the same file count as two libraries.
ProcLibrary* openByPath(const std::string& path) {
  for (ProcLibrary* at = g_open; at; at = at->next)
    if (at->path == path) return at;
  return nullptr;
}

}  // namespace

bool crIsLibPath(const char* path) {
  if (!path) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string_view fileName = slash ? slash + 1 : path;
  // The name needs at least one character before the suffix: "x.pl" is accepted, "/dir/.pl" is
  // not.
  return fileName.size() > 3 && fileName.substr(fileName.size() - 3) == ".pl";
}

// For "lib.pl<<a.r>>" open is 6 and close is 11, the positions of the two brackets. Both outputs
// are left alone when the result is false.
bool crLibMemberSplit(const char* name, int* open, int* close) {
  if (!name) return false;
  const std::string_view text = name;
  const size_t from = text.find("<<");
  if (from == std::string_view::npos) return false;
  const size_t to = text.find(">>", from + 2);
  // ">>" must end the name: a<<b.r>>c names no member.
  if (to == std::string_view::npos || to + 2 != text.size()) return false;
  *open = static_cast<int>(from);
  *close = static_cast<int>(to);
  return true;
}

// Returns the library already open under this path, if there is one, without checking the file
// again.
ProcLibrary* crLibOpen(const char* path, bool report) {
  if (ProcLibrary* open = openByPath(path)) return open;
  auto* library = new ProcLibrary{};
  library->path = path;
  library->fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (library->fd < 0)
    return openFailed(library, report, errno == ENOENT ? kMsgLibNoFile : kMsgLibCannotOpen, {path});
  struct stat st{};
  if (::fstat(library->fd, &st) != 0) return openFailed(library, report, kMsgLibCannotOpen, {path});
  library->length = static_cast<size_t>(st.st_size);
  LibHeader header;
  if (!libraryRead(library, 0, &header, sizeof header) || header.magic != kLibMagicByte)
    return openFailed(library, report, kMsgLibNotLibrary, {path});
  library->format = header.format;
  if (header.format != kLibFormatFile && header.format != kLibFormatMapped)
    return openFailed(library, report, kMsgLibFormat, {path, static_cast<int64_t>(header.format), int64_t{kLibFormatFile}});
  // mapLibrary has already sent its own message, so this failure passes number 0 and stays silent.
  // Once it succeeds, libraryRead takes the directory from the mapping.
  if (header.format == kLibFormatMapped && !mapLibrary(library)) return openFailed(library, false, 0, {});
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  if (utCrc16(0, bytes + kLibHeaderCrcFrom, kLibHeaderCrcLength) != getU16BE(header.crc))
    return openFailed(library, report, kMsgLibHeaderCrc, {path});
  library->codePage.assign(header.codePage, strnlen(header.codePage, kLibCodePageName));
  library->entryCount = getU16BE(header.entryCount);
  library->directoryOffset = be32(header.directoryOffset);
  if (!readDirectory(library)) return openFailed(library, report, kMsgLibBadEntry, {path});
  // Registered only now, so a file that fails a check never receives a number.
  library->number = registerLibrary(path);
  g_registry[static_cast<size_t>(library->number - 1)].codePage = library->codePage;
  library->next = g_open;
  g_open = library;
  return library;
}

int crLibClose(ProcLibrary* library) {
  // Its procedures read their segments from it: they go with it.
  crLibUnloadProcs(library->number);
  for (ProcLibrary** at = &g_open; *at; at = &(*at)->next)
    if (*at == library) {
      *at = library->next;
      break;
    }
  int ok = 1;
  // Unmapped here and not left to releaseLibrary, so that a failure can be reported. Clearing
  // mapping afterwards prevents a second attempt; the library is freed even when the result is 0.
  if (library->mapping && ::munmap(const_cast<uint8_t*>(library->mapping), library->length) != 0) {
    msgn(kMsgLibUnmapFailed, {library->path, "munmap", static_cast<int64_t>(errno)});
    ok = 0;
  }
  library->mapping = nullptr;
  releaseLibrary(library);
  return ok;
}

// The index holds names in the library's own code page, so the name is converted from the
// session's before an exact match. No table means no conversion is needed. A failed conversion
// counts as not found, and the output pointers may be null.
int crLibLookupMember(ProcLibrary* library, const char* name, uint32_t* size, uint32_t* offset, uint32_t* time) {
  const std::string session = drargsText(StartupKey::CpInternal);
  const CpTable* table = nullptr;
  if (cpFindTable(session.c_str(), library->codePage.c_str(), kCpQuiet, &table) != 0) {
    msgn(kMsgLibNoConversion, {session, library->path, library->codePage});
    return 0;
  }
  std::string key(name);
  if (table) {
    std::string converted(key.size() * 4 + 1, '\0');
    size_t written = 0;
    if (cpConvert(converted.data(), converted.size(), key.data(), key.size(), table, &written) > 0) return 0;
    key.assign(converted.data(), written);
  }
  const auto found = library->index.find(key);
  if (found == library->index.end()) return 0;
  if (size) *size = found->second.size;
  if (offset) *offset = found->second.offset;
  if (time) *time = found->second.time;
  return 1;
}

// Returns 1 for a newly loaded procedure, 0 for one already in the cache and -1 on failure, when
// out stays null.
int crLoadRcode(const char* libraryPath, const char* member, ProcDesc** out) {
  *out = nullptr;
  ProcLibrary* library = crLibOpen(libraryPath, false);
  if (!library) return -1;
  uint32_t size = 0, offset = 0;
  if (!crLibLookupMember(library, member, &size, &offset, nullptr)) return -1;
  // The cache key joins library and member, as in "lib.pl<<a.r>>", so members of the same name in
  // different libraries stay apart.
  const std::string name = std::string(libraryPath) + "<<" + member + ">>";
  if (ProcDesc* cached = rcProcLookup(name.c_str())) {
    *out = cached;
    return 0;
  }
  if (offset > library->length) return -1;
  // The recorded size is cut at the end of the file: offset 900 and size 300 in a library of 1000
  // bytes leave 100.
  const size_t length = std::min<size_t>(size, library->length - offset);
  std::vector<uint8_t> copy;
  RcMemberBytes bytes{{}, library->mapping != nullptr, library->number, offset};
  if (library->mapping) {
    // These bytes lie in the mapping itself and are not copied, so they last only as long as the
    // library stays mapped.
    bytes.bytes = std::span<const uint8_t>(library->mapping + offset, length);
  } else {
    copy.resize(length);
    if (!libraryRead(library, offset, copy.data(), length)) return -1;
    bytes.bytes = copy;
  }
  ProcDesc* proc = rcProcNew();
  if (!proc) return -1;
  if (rcReadFile(libraryPath, proc, name.c_str(), &bytes) != 0) {
    // The descriptor may be partly filled by now, so it is unloaded before the failure is
    // returned.
    rcProcUnload(&proc);
    return -1;
  }
  *out = proc;
  return 1;
}

// A valid number can still give null, because the registry remembers libraries that have since
// been closed.
ProcLibrary* crLibByIndex(int16_t number) {
  if (number < 1 || static_cast<size_t>(number) > g_registry.size()) return nullptr;
  return openByPath(g_registry[static_cast<size_t>(number - 1)].path);
}

namespace {

// The visitor may unload the descriptor it is given, so proc is not touched after the call.
// crLibUnloadProcs also relies on the iteration surviving removal of the current entry. Only
// descriptors in the directory are seen.
template <class Visit>
void eachLoadedOf(int16_t number, Visit visit) {
  if (!rcProcDir.table) return;
  HashIter iter;
  hshIterInit(&iter, rcProcDir.table);
  while (hshIterNext(&iter)) {
    auto* proc = static_cast<ProcDesc*>(hshIterCurrent(&iter));
    if (proc->cr_lib_name == number) visit(proc);
  }
}

}  // namespace

int crLibInUse(int16_t number) {
  int inUse = 0;
  eachLoadedOf(number, [&](ProcDesc* proc) { inUse |= proc->cr_use_count > 0; });
  return inUse;
}

// Does not look at use counts; a caller that must spare running procedures asks crLibInUse first,
// as crDvzpathSync does.
void crLibUnloadProcs(int16_t number) {
  eachLoadedOf(number, [](ProcDesc* proc) { rcProcUnload(&proc); });
}

// Closes libraries that left the path. Going from "a.pl,b.pl" to "b.pl,c.pl" affects only a.pl;
// c.pl is not opened here. Entries that are not open libraries are passed over, and one still in
// use stays open with a message.
void crDvzpathSync(const char* oldPath, const char* newPath) {
  const std::vector<std::string> kept = pathEntries(newPath);
  for (const std::string& entry : pathEntries(oldPath)) {
    if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    ProcLibrary* library = openByPath(entry);
    if (!library) continue;
    if (crLibInUse(library->number)) {
      msgn(kMsgLibInUse, {entry});
      continue;
    }
    crLibClose(library);
  }
}

void crCloseMappedLibs() {
  for (ProcLibrary* library = g_open; library;) {
    // Read before the close, which deletes the library.
    ProcLibrary* next = library->next;
    if (library->mapping) crLibClose(library);
    library = next;
  }
}

// A name that is not of the member form, or options with either low bit set, gives 0 and leaves
// result untouched. A member name that cannot be found gives 1 with library at -1, and a found one
// gives 0 with result filled in.
int crLibOpenMember(const char* name, int options, LibSearchResult* result) {
  int open = 0, close = 0;
  if ((options & 3) || !crLibMemberSplit(name, &open, &close)) return 0;
  const std::string text(name);
  const std::string path = text.substr(0, static_cast<size_t>(open));
  const std::string member = text.substr(static_cast<size_t>(open) + 2, static_cast<size_t>(close - open - 2));
  *result = LibSearchResult{-1, 0, 0, 0};
  ProcLibrary* library = crLibOpen(path.c_str(), false);
  uint32_t size = 0, offset = 0, time = 0;
  if (!library || !crLibLookupMember(library, member.c_str(), &size, &offset, &time)) return 1;
  // The library stands for its file: a mapped one has closed its descriptor.
  result->library = library->number;
  result->position = offset;
  result->length = size;
  return 0;
}
