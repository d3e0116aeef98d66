/*
 * Presents file descriptors and directory listings as one kind of byte stream, with at most one
 * buffer per stream that serves reading or writing, not both at once. strmGetc and strmPutc take a
 * short path while count is above zero; otherwise refill and putSlow switch direction, fill or
 * flush the buffer and reset its pointers. Opening parses the mode text, takes a record from the
 * current context's list and fills it in; closing flushes and clears the record for a later open.
 * rtCtxInitIo has to run first, since strmOpen gives null without a context and its stream list.
 */
#include "devevoza/support/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/os_dir.h"
#include "devevoza/support/os_file.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/path.h"
#include "devevoza/support/runtime_context.h"

// A directory listing being read as text. A line (two quoted paths, every
// quote doubled) can be longer than the stream buffer: it is built whole
// here and handed out over as many refills as it takes.
struct StreamListing {
  DirListing* directory;
  char path[kPathMax];  // the absolute directory path
  // Starts empty with handedOut at 0, which readListing takes as a used-up line, so the first
  // refill fetches the first entry.
  std::string line;
  size_t handedOut;
};

namespace {

constexpr int kMsgStreamWriteFailed = 291;
constexpr int kStandardStreams = 3;
constexpr int kCreatePermission = 0600;

// Every stream entry ever made; the list links into it and entries are
// never freed, so a stream pointer stays valid for the process.
std::deque<Stream>& entries() {
  // A deque leaves its elements in place when it grows at the end; a vector would move them and
  // break the next links and callers' pointers.
  static std::deque<Stream> store;
  return store;
}

Stream* newEntry() { return &entries().emplace_back(); }

// ---- Opening ----------------------------------------------------------------

enum class Creation { None, Truncate, IfMissing };

struct OpenMode {
  uint16_t flags;
  int openFlags;
  Creation creation;
  bool atEnd;
};

// Read by position: the letter, one optional '+', 'O' or 'N', then an optional 'b'; what follows
// is ignored. In "w+b" second is '+', so rest points at the 'b'.
std::optional<OpenMode> parseMode(const char* mode) {
  if (!mode || mode[0] == '\0') return std::nullopt;
  OpenMode out{};
  char first = mode[0];
  char second = mode[1];
  bool plus = second == '+';
  bool listing = second == 'O' || second == 'N';
  const char* rest = mode + 1 + ((plus || listing) ? 1 : 0);
  bool binary = *rest == 'b';
  switch (first) {
    case 'r':
      // The numbers are sums of kStrm bits: 0x05 is read and owned buffer, 0x06 write and owned
      // buffer, 0x07 all three.
      out = plus ? OpenMode{0x07, kOpenReadWrite, Creation::None, false}
                 : OpenMode{0x05, 0, Creation::None, false};
      break;
    case 'w':
      out = plus ? OpenMode{0x07, kOpenReadWrite, Creation::Truncate, false}
                 : OpenMode{0x06, kOpenWriteOnly, Creation::Truncate, false};
      break;
    case 'a':
      // A plain "a" also gets read access; "ab" is write-only.
      out = (plus || !binary) ? OpenMode{0x07, kOpenReadWrite, Creation::IfMissing, true}
                              : OpenMode{0x06, kOpenWriteOnly, Creation::IfMissing, true};
      break;
    default:
      return std::nullopt;
  }
  if (listing) {
    if (first != 'r') return std::nullopt;  // a listing can only be read
    // 0x4045 is listing, binary, owned buffer and read; 0xC045 adds kStrmNoAttributes. The owned
    // buffer matters, because refill's unbuffered path would read descriptor 0.
    out.flags = second == 'N' ? 0xC045 : 0x4045;
  }
  if (binary) out.flags |= kStrmBinary;
  out.openFlags |= binary ? kOpenBinary : kOpenText;
  return out;
}

bool isPrinterName(std::string_view name) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (name == "<<prn>>" || name == "printer") return true;
  if (name.size() == 3 && upper(name[0]) == 'P' && upper(name[1]) == 'R' && upper(name[2]) == 'N') return true;
  return name.size() == 4 && upper(name[0]) == 'L' && upper(name[1]) == 'P' && upper(name[2]) == 'T' &&
         name[3] >= '1' && name[3] <= '9';
}

// Opens the file the mode asks for: a descriptor, or -1.
int openFile(const char* name, const OpenMode& mode) {
  int createFlags = kOpenBinary | kOpenCreate | (mode.openFlags & (kOpenReadWrite | kOpenWriteOnly));
  if (mode.creation == Creation::Truncate)
    return osOpen(name, createFlags | kOpenTruncate, kCreatePermission, 0);
  int fd = osOpen(name, mode.openFlags, kNoPermission, 0);
  if (fd < 0 && mode.creation == Creation::IfMissing && errno == ENOENT) {
    // Appending never truncates: the file is made only when it is missing.
    fd = osOpen(name, createFlags, kCreatePermission, 0);
    // EEXIST means the file appeared between the two opens, so it is opened as an existing one.
    if (fd < 0 && errno == EEXIST) fd = osOpen(name, mode.openFlags, kNoPermission, 0);
  }
  if (fd >= 0 && mode.atEnd && ::lseek(fd, 0, SEEK_END) < 0) {
    // close may change errno, and the caller needs the reason the seek failed.
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool openListing(Stream* stream, const char* name) {
  auto* listing = new StreamListing{};
  if (!pathMakeAbsolute(listing->path, sizeof listing->path, name, nullptr) ||
      !(listing->directory = osDirOpen(listing->path))) {
    delete listing;
    return false;
  }
  stream->listing = listing;
  stream->fd = 0;
  return true;
}

// Clears the record first, keeping only its place in the list, and sets the flags last. After a
// failed open flags is still 0, and freeEntry can hand the record out again.
bool openInto(Stream* stream, const char* name, const char* modeText) {
  std::optional<OpenMode> mode = parseMode(modeText);
  if (!mode || !name) return false;
  *stream = Stream{0, 0, -1, stream->next, nullptr, nullptr, nullptr, nullptr};
  if (mode->flags & kStrmListing) {
    if (!openListing(stream, name)) return false;
  } else if (isPrinterName(name)) {
    errno = ENODEV;  // no printer devices: nothing is opened
    return false;
  } else if ((stream->fd = openFile(name, *mode)) < 0) {
    return false;
  }
  stream->flags = mode->flags | kStrmOpen;
  return true;
}

// Standard streams are known by their place in the list, not by descriptor: a listing has fd 0
// too.
bool isStandard(const Stream* stream) {
  const Stream* entry = rtContext ? rtContext->streams : nullptr;
  for (int i = 0; entry && i < kStandardStreams; ++i, entry = entry->next)
    if (entry == stream) return true;
  return false;
}

// The first closed entry after the standard streams, else a new one at the
// end of the list.
Stream* freeEntry() {
  Stream* last = rtContext->streams;
  int index = 0;
  for (Stream* entry = rtContext->streams; entry; entry = entry->next, ++index) {
    // An open record has kStrmOpen set, so flags of 0 means closed.
    if (index >= kStandardStreams && entry->flags == 0) return entry;
    last = entry;
  }
  Stream* entry = newEntry();
  *entry = Stream{0, 0, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
  last->next = entry;
  return entry;
}

// ---- Buffer ---------------------------------------------------------------

bool ensureBuffer(Stream* stream) {
  if (stream->buffer) return true;
  stream->buffer = static_cast<char*>(utHeapAlloc(kStreamBufferSize));
  if (!stream->buffer) return false;
  stream->cur = stream->end = stream->buffer;
  return true;
}

// With count at 0 and both direction bits off, the next strmGetc goes to refill and the next
// strmPutc to putSlow. At most one of the two bits is set at a time, and it decides what count
// means.
void emptyBuffer(Stream* stream) {
  stream->cur = stream->end = stream->buffer;
  stream->count = 0;
  stream->flags &= static_cast<uint16_t>(~(kStrmAhead | kStrmDirty));
}

// On failure the unwritten bytes and kStrmDirty stay, and kStrmFlushFailed makes later flushes
// return -1 at once, so the error is reported once per opened stream.
int flushBuffer(Stream* stream) {
  if (stream->flags & kStrmFlushFailed) return -1;
  if (!(stream->flags & kStrmDirty) || !stream->buffer) return 0;
  // strmPutc moves only cur, so end catches up here: after 100 bytes into an empty buffer, end
  // goes from 0 to 100 and length is 100.
  if (stream->end < stream->cur) stream->end = stream->cur;
  size_t length = static_cast<size_t>(stream->end - stream->buffer);
  if (osWriteAll(stream->fd, stream->buffer, length) != static_cast<int64_t>(length)) {
    stream->flags |= kStrmFlushFailed;
    if (rtContext && rtContext->streamWriteError) rtContext->streamWriteError(kMsgStreamWriteFailed);
    condSetBit02();
    return -1;
  }
  emptyBuffer(stream);
  return 0;
}

// Reading after writing: the buffered output goes out first (or is dropped
// when the stream can no longer write).
void leaveWriting(Stream* stream) {
  if (!(stream->flags & kStrmDirty)) return;
  flushBuffer(stream);
  // flushBuffer empties the buffer only on success; this call clears it after a failure too.
  emptyBuffer(stream);
}

// Writing after reading: the descriptor moves back over the bytes read
// ahead but not yet taken, so that the output lands where the reader was.
void leaveReading(Stream* stream) {
  if (!(stream->flags & kStrmAhead)) return;
  // After a 512-byte refill with 100 bytes taken, count is 412 and the descriptor goes from 512
  // back to 100. A listing has no file position to move.
  if (stream->count > 0 && !stream->listing) ::lseek(stream->fd, -stream->count, SEEK_CUR);
  emptyBuffer(stream);
}

// ---- Directory listing lines -------------------------------------------

void appendQuoted(std::string& line, std::string_view text) {
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

// stat follows symbolic links, so a link to a directory gives "D" and a dangling one "X". A
// directory whose name starts with a dot is still "D".
std::string attributes(const std::string& path, std::string_view name) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "X";
  if (S_ISDIR(status.st_mode)) return "D";
  if (S_ISREG(status.st_mode)) return name.starts_with('.') ? "FH" : "F";
  return "X";
}

// The next line of the listing; false at the end.
bool nextListingLine(StreamListing* listing, bool withAttributes) {
  const char* name = osDirNext(listing->directory);
  if (!name) return false;
  std::string directory(listing->path);
  std::string full = directory;
  if (full.empty() || (full.back() != '/' && full.back() != ':')) full += '/';
  full += name;
  listing->line.clear();
  listing->handedOut = 0;
  // For an entry a"b in /tmp the line is "a""b" "/tmp/a""b" F. The attributes come from the
  // unquoted path, since stat needs the real name.
  appendQuoted(listing->line, name);
  listing->line += ' ';
  appendQuoted(listing->line, full);
  if (withAttributes) listing->line += ' ' + attributes(full, name);
  listing->line += '\n';
  return true;
}

// Each refill copies from one line only. A 700-byte line goes out as 512 and then 188 bytes; 0
// tells refill that the directory is finished.
int64_t readListing(Stream* stream) {
  StreamListing* listing = stream->listing;
  if (listing->handedOut >= listing->line.size() &&
      !nextListingLine(listing, !(stream->flags & kStrmNoAttributes)))
    return 0;
  size_t length = std::min(kStreamBufferSize, listing->line.size() - listing->handedOut);
  std::memcpy(stream->buffer, listing->line.data() + listing->handedOut, length);
  listing->handedOut += length;
  return static_cast<int64_t>(length);
}

// A read interrupted by a signal before any data came is tried again, so it is not taken for an
// error.
int64_t readDescriptor(int fd, char* data, size_t n) {
  ssize_t got;
  do got = ::read(fd, data, n);
  while (got < 0 && errno == EINTR);
  return got;
}

// Returns the first new byte directly, so cur starts at 1 and count at length - 1. Clearing
// kStrmEof first lets a stream that was at its end be read again once more data is there.
int refill(Stream* stream) {
  stream->flags &= static_cast<uint16_t>(~kStrmEof);
  leaveWriting(stream);
  // Without a buffer one byte is read per call, so no input is taken ahead.
  if (!(stream->flags & kStrmOwnsBuffer)) {
    char byte;
    int64_t got = readDescriptor(stream->fd, &byte, 1);
    if (got == 1) return static_cast<uint8_t>(byte);
    stream->flags |= got == 0 ? kStrmEof : kStrmError;
    return -1;
  }
  if (!ensureBuffer(stream)) return -1;
  int64_t length = stream->listing ? readListing(stream) : readDescriptor(stream->fd, stream->buffer, kStreamBufferSize);
  if (length <= 0) {
    emptyBuffer(stream);
    stream->flags |= length == 0 ? kStrmEof : kStrmError;
    return -1;
  }
  stream->flags |= kStrmAhead;
  stream->cur = stream->buffer + 1;
  stream->end = stream->buffer + length;
  stream->count = static_cast<int16_t>(length - 1);
  return static_cast<uint8_t>(stream->buffer[0]);
}

// Reached when the stream was not writing, when the buffer is full, and for streams without a
// buffer. leaveReading comes first, since count must mean room, not unread bytes, before it is
// tested.
int putSlow(Stream* stream, uint8_t byte) {
  leaveReading(stream);
  if (!(stream->flags & kStrmOwnsBuffer)) {
    if (osWriteAll(stream->fd, &byte, 1) != 1) {
      stream->flags |= kStrmError;
      return -1;
    }
    return byte;
  }
  if (!ensureBuffer(stream)) return -1;
  if (stream->count <= 0) {
    flushBuffer(stream);  // after a failed flush the output is dropped here
    stream->cur = stream->end = stream->buffer;
    // From here count is free room: 512, then 511 once this byte is stored.
    stream->count = static_cast<int16_t>(kStreamBufferSize);
  }
  *stream->cur++ = static_cast<char>(byte);
  --stream->count;
  stream->flags |= kStrmDirty;
  return (stream->flags & kStrmError) ? -1 : byte;
}

bool isOpen(const Stream* stream) { return stream && (stream->flags & kStrmOpen); }

// The logical position: the descriptor's, less the bytes read ahead, plus
// the bytes not yet written.
int64_t logicalPosition(const Stream* stream) {
  // With the descriptor at 512, 412 unread bytes put the reader at 100, while 20 unwritten bytes
  // put the writer at 532.
  int64_t at = ::lseek(stream->fd, 0, SEEK_CUR);
  if (at < 0) return at;
  if (stream->flags & kStrmAhead) at -= stream->count;
  if (stream->flags & kStrmDirty) at += stream->cur - stream->buffer;
  return at;
}

// A seek to a byte the buffer holds moves inside the buffer.
bool seekInsideBuffer(Stream* stream, int64_t target) {
  if (!(stream->flags & kStrmAhead) || !stream->buffer) return false;
  // The held bytes end where the descriptor stands. At 1024 with 512 held, start is 512, and
  // target 600 puts cur at 88 and count at 424. A target equal to at is refused, as that byte has
  // not been read.
  int64_t at = ::lseek(stream->fd, 0, SEEK_CUR);
  int64_t held = stream->end - stream->buffer;
  int64_t start = at - held;
  if (at < 0 || target < start || target >= at) return false;
  stream->cur = stream->buffer + (target - start);
  stream->count = static_cast<int16_t>(stream->end - stream->cur);
  stream->flags &= static_cast<uint16_t>(~kStrmEof);
  return true;
}

}  // namespace

int rtCtxInitIo(RuntimeContext** place, int /*flags1*/, int /*flags2*/) {
  if (!place || !*place) return 1;
  RuntimeContext* context = *place;
  rtContext = context;
  context->dlc = nullptr;
  context->dvzpath = nullptr;
  context->dlcdb = nullptr;
  context->writeErrorReported = 0;
  context->streamWriteError = nullptr;
  // kStrmOwnsBuffer is left out, so refill and putSlow pass each byte of these streams straight to
  // the descriptor.
  static constexpr uint16_t kStandardFlags[kStandardStreams] = {kStrmOpen | kStrmRead, kStrmOpen | kStrmWrite,
                                                                kStrmOpen | kStrmWrite};
  Stream* previous = nullptr;
  // These must be the first three in the list, because isStandard and freeEntry count entries; the
  // index doubles as the descriptor.
  for (int fd = 0; fd < kStandardStreams; ++fd) {
    Stream* entry = newEntry();
    *entry = Stream{kStandardFlags[fd], 0, fd, nullptr, nullptr, nullptr, nullptr, nullptr};
    (previous ? previous->next : context->streams) = entry;
    previous = entry;
  }
  return 0;
}

Stream* strmOpen(const char* name, const char* mode) {
  // The mode is checked before freeEntry, so a bad one adds no record to the list.
  if (!rtContext || !rtContext->streams || !parseMode(mode)) return nullptr;
  Stream* stream = freeEntry();
  return openInto(stream, name, mode) ? stream : nullptr;
}

// Standard streams are refused because strmClose leaves them open and openInto would overwrite
// their record. The old file is closed before the new one is tried, so a failed open leaves the
// record closed.
Stream* strmOpenSource(const char* name, const char* mode, Stream* stream) {
  if (!isOpen(stream) || isStandard(stream)) return nullptr;
  strmClose(stream);
  return openInto(stream, name, mode) ? stream : nullptr;
}

int strmClose(Stream* stream) {
  if (!isOpen(stream)) return -1;
  flushBuffer(stream);
  if (isStandard(stream)) return 0;  // standard streams stay open for the process
  if (stream->flags & kStrmOwnsBuffer) utHeapFree(stream->buffer);
  // A listing's fd is 0, the number of standard input, so only its directory is closed.
  if (stream->listing) {
    osDirClose(stream->listing->directory);
    delete stream->listing;
  } else {
    ::close(stream->fd);
  }
  *stream = Stream{0, 0, -1, stream->next, nullptr, nullptr, nullptr, nullptr};
  return 0;
}

int strmFlush(Stream* stream) { return isOpen(stream) ? flushBuffer(stream) : -1; }

int strmGetc(Stream* stream) {
  if (!isOpen(stream) || !(stream->flags & kStrmRead)) return -1;
  // count is unread bytes only while kStrmAhead is set; under kStrmDirty it is write room, so both
  // are tested.
  if ((stream->flags & kStrmAhead) && stream->count > 0) {
    --stream->count;
    return static_cast<uint8_t>(*stream->cur++);
  }
  return refill(stream);
}

// A last line without a line feed is returned as it is. With n equal to 1 nothing is read and the
// result is an empty string, not null.
char* strmGets(char* buffer, int n, Stream* stream) {
  if (!buffer || n <= 0) return nullptr;
  int stored = 0;
  bool ended = false;
  while (stored < n - 1) {
    int c = strmGetc(stream);
    if (c < 0) {
      ended = true;
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[stored] = '\0';
  return (stored == 0 && ended) ? nullptr : buffer;
}

int64_t strmRead(void* data, size_t itemSize, size_t itemCount, Stream* stream) {
  if (itemSize == 0 || itemCount == 0) return 0;
  // Keeps the product below from wrapping around.
  if (itemCount > SIZE_MAX / itemSize) return -1;
  size_t total = itemSize * itemCount;
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  for (; done < total; ++done) {
    int c = strmGetc(stream);
    if (c < 0) break;
    out[done] = static_cast<uint8_t>(c);
  }
  // Reading and seeking leave kStrmError set, so after one failure later calls give -1 as well.
  if (stream && (stream->flags & kStrmError)) return -1;
  // Bytes of a cut-off item are in data but not counted: 10 bytes at item size 4 give 2.
  return static_cast<int64_t>(done / itemSize);
}

int strmPutc(int byte, Stream* stream) {
  if (!isOpen(stream) || !(stream->flags & kStrmWrite)) return -1;
  auto value = static_cast<uint8_t>(byte);
  if ((stream->flags & kStrmDirty) && stream->count > 0) {
    *stream->cur++ = static_cast<char>(value);
    --stream->count;
    return value;
  }
  return putSlow(stream, value);
}

// On a buffered stream the count means items taken into the buffer; their write may come only with
// a later flush, seek or close.
int64_t strmWrite(const void* data, size_t itemSize, size_t itemCount, Stream* stream) {
  if (itemSize == 0 || itemCount == 0) return 0;
  if (itemCount > SIZE_MAX / itemSize) return -1;
  size_t total = itemSize * itemCount;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  for (; done < total; ++done)
    if (strmPutc(in[done], stream) < 0) break;
  if (stream && (stream->flags & kStrmError)) return -1;
  return static_cast<int64_t>(done / itemSize);
}

int strmSeek(Stream* stream, int64_t offset, int origin) {
  if (!isOpen(stream) || stream->listing || origin < 0 || origin > 2) return -1;
  if (origin == 0 && seekInsideBuffer(stream, offset)) return 0;
  if (flushBuffer(stream) < 0) return -1;
  int64_t target = offset;
  if (origin == 1) {
    // Asked before the buffer is emptied, because the unread bytes in count have to come off. At
    // descriptor 512 with 412 unread, offset 50 gives target 150, which is then sought from the
    // start.
    int64_t at = logicalPosition(stream);
    if (at < 0) return -1;
    target += at;
  }
  if (stream->buffer) emptyBuffer(stream);
  stream->flags &= static_cast<uint16_t>(~(kStrmAhead | kStrmDirty | kStrmEof));
  stream->count = 0;
  return ::lseek(stream->fd, target, origin == 2 ? SEEK_END : SEEK_SET) < 0 ? -1 : 0;
}
