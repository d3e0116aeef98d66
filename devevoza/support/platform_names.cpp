/*
 * Wraps small platform services for the runtime and keeps two pieces of changeable process-wide
 * state: the sink that receives standard output, and a registry of callback entries. A registered
 * entry is one heap block linked into two circular lists, so that it can be found from its anchor
 * and also freed in one sweep. The other functions stand alone: they answer fixed or system-given
 * values, load a library's entry points, or check a database name.
 */
#include "devevoza/support/platform_names.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/release.h"
#include "platform/process.h"

namespace {

constexpr size_t kUserNameMax = 255;
constexpr long kThreadIdentity = -1;
constexpr size_t kDbFilePartLimit = 12;

void writeToStdout(const char* data, size_t length) { osWriteAll(STDOUT_FILENO, data, length); }

StdoutSink g_stdoutSink = writeToStdout;

}  // namespace

const char* osConsoleName(int selector) {
  struct stat st {};
  int fd = selector == 0 ? STDIN_FILENO : STDOUT_FILENO;
  // A failed fstat also counts as the console, as do terminals and other character devices.
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return nullptr;
  return "CON:";
}

const char* osUserName() {
  static const std::string name = kv::platform::user_name().substr(0, kUserNameMax);
  return name.c_str();
}

const char* osWindowSystem() { return "TTY"; }

int osPlatformId() { return 2; }

void* osLoadProcs(const char* library, const ProcRow* table) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  // The end row is recognised by the pointer itself; its name is not readable text and must not
  // reach dlsym.
  for (const ProcRow* row = table; row->name != kProcsEnd; ++row) {
    void* address = ::dlsym(handle, row->name);
    // Places of earlier rows are already written by now, so they count only when a real handle is
    // returned.
    if (!address) {
      ::dlclose(handle);
      return kProcsMissing;
    }
    *row->place = address;
  }
  return handle;
}

void osSetStdoutSink(StdoutSink sink) { g_stdoutSink = sink ? sink : writeToStdout; }

int osWriteStdout(const char* data, size_t length) {
  g_stdoutSink(data, length);
  return 0;
}

int osCloseFd(int fd) { return ::close(fd); }

// An entry sits in two rings: its anchor's and the process-wide one.
struct ThreadCbEntry {
  ThreadCbEntry* next;
  ThreadCbEntry* prev;
  ThreadCbEntry* allNext;
  ThreadCbEntry* allPrev;
  long thread;
  ThreadCbAnchor* anchor;
  ThreadCallback callback;
  intptr_t value;
  alignas(8) unsigned char data[];
};

namespace {

ThreadCbEntry* g_allEntries = nullptr;

template <ThreadCbEntry* ThreadCbEntry::*Next, ThreadCbEntry* ThreadCbEntry::*Prev>
void ringInsertHead(ThreadCbEntry*& head, ThreadCbEntry* entry) {
  if (!head) {
    entry->*Next = entry->*Prev = entry;
  } else {
    // The head's prev is the ring's last entry, so the new one goes between last and head. Pushing
    // B onto A gives B, A and back to B.
    entry->*Next = head;
    entry->*Prev = head->*Prev;
    (head->*Prev)->*Next = entry;
    head->*Prev = entry;
  }
  head = entry;
}

}  // namespace

void* utThreadCbPush(const void* data, ThreadCbAnchor* anchor, ThreadCallback callback,
                     intptr_t value, size_t length) {
  // Rounds up to a multiple of 4: 5 becomes 8. The bytes past the data stay zero from the memset.
  const size_t rounded = (length + 3) & ~size_t{3};
  auto* entry = static_cast<ThreadCbEntry*>(utHeapAlloc(sizeof(ThreadCbEntry) + rounded));
  if (!entry) return nullptr;
  std::memset(entry, 0, sizeof(ThreadCbEntry) + rounded);
  entry->thread = kThreadIdentity;
  entry->anchor = anchor;
  entry->callback = callback;
  entry->value = value;
  if (data && length) std::memcpy(entry->data, data, length);
  ringInsertHead<&ThreadCbEntry::next, &ThreadCbEntry::prev>(anchor->current, entry);
  ringInsertHead<&ThreadCbEntry::allNext, &ThreadCbEntry::allPrev>(g_allEntries, entry);
  return entry->data;
}

void* utThreadCbFind(ThreadCbAnchor* anchor) {
  ThreadCbEntry* start = anchor->current;
  if (!start) return nullptr;
  if (start->next == start) return start->data;
  ThreadCbEntry* entry = start;
  do {
    // Entries all carry the same identity, so this matches at once and the anchor's newest
    // registration is returned.
    if (entry->thread == kThreadIdentity) {
      anchor->current = entry;
      return entry->data;
    }
    entry = entry->next;
  } while (entry != start);
  return nullptr;
}

void utThreadCbClear() {
  if (!g_allEntries) return;
  ThreadCbEntry* entry = g_allEntries;
  do {
    // Read before the block is freed. g_allEntries stays put during the loop as the mark for a
    // full circle.
    ThreadCbEntry* next = entry->allNext;
    // Each entry writes to its anchor, so the anchors must still exist when this runs; the
    // callbacks are not called.
    entry->anchor->current = nullptr;
    utHeapFree(entry);
    entry = next;
  } while (entry != g_allEntries);
  g_allEntries = nullptr;
}

int utCheckDbName(const char* name, bool singleUser, const void*, const char* typeName) {
  if (!name || !*name) {
    if (singleUser) {
      msgn(kMsgNoDbSingleUser);
      return 1;
    }
    return 0;
  }
  if (typeName && *typeName && std::strcmp(typeName, "DEVEVOZA") != 0) return 0;
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  // Only the last extension is left out: "/db/sales2000.db" counts 9 characters and passes, while
  // a 12-character file part is refused.
  const size_t filePart = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
  if (filePart >= kDbFilePartLimit) {
    msgn(kMsgDbNameTooLong, {name});
    return 1;
  }
  return 0;
}

const char* utDvzVersion() { return rtRelease().version; }

const char* utFindCharNoCase(const char* text, char upper) {
  // The wanted letter is folded as well, so a lower-case argument works too.
  const unsigned char wanted = kLatin1Upper[static_cast<unsigned char>(upper)];
  for (const char* p = text; *p; ++p)
    if (kLatin1Upper[static_cast<unsigned char>(*p)] == wanted) return p;
  return nullptr;
}

int utBlockInit(BlockCursors* block, size_t size) {
  char* memory = static_cast<char*>(utHeapAlloc(size));
  if (!memory) return 1;
  block->start = block->next = memory;
  return 0;
}

int utAnswerZero() { return 0; }
