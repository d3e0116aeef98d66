/*
 * Keeps the session's procedure descriptors in one directory: a hash table by name, a count of
 * loaded descriptors, a size limit and a stamp counter. A descriptor is made by rcProcNew, named
 * by crEntrySetNames and then entered by rcProcRegister; only then can lookup and eviction reach
 * it. rcProcDone ends a use, and rcProcUnload gives up the segments, the table entry and the
 * memory together. Stamps order descriptors by age, so that rcProcEvictOldest can make room when
 * the directory is full or when called through the hook that rcProcManagerInit sets.
 */
#include "devevoza/runtime/proc_cache.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"

// The size of 100 stands only until ensureDirectory creates the table and sets the size from the
// startup parameters. Shutdown restores these same values.
ProcDirectory rcProcDir{nullptr, 100, 0, 0, nullptr};
const char* (*rcLanguageListSource)() = rcStartupLanguage;

namespace {

// The table expects nonzero for a match, hence the test against 0. Entries must have a name, which
// rcProcRegister checks.
int procNameMatches(const void* entry, const void* key) {
  return std::strcmp(static_cast<const ProcDesc*>(entry)->name, static_cast<const char*>(key)) == 0;
}

// The terminating zero is part of the key. Insert and lookup both take the length from here, since
// a key hashed with another length would not be found.
int procKeyLength(const char* name) { return static_cast<int>(std::strlen(name) + 1); }

char* procTextCopy(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Creates the table on first use, so a descriptor can be made before rcProcManagerInit has run.
// The requested size is brought within the limits first; a size of 200 then creates the table with
// 50.
void ensureDirectory() {
  if (rcProcDir.table) return;
  int size = drargs().procDirectory;
  if (size < kProcDirectoryMin) size = kProcDirectoryMin;
  if (size > kProcDirectoryMax) size = kProcDirectoryMax;
  rcProcDir.size = size;
  rcProcDir.table = hshCreate(static_cast<uint32_t>(size / 4), procNameMatches);
}

// Every segment the descriptor holds, released once.
void releaseProcSegments(ProcDesc* proc) {
  rcSegRelease(&proc->ivSeg, true);
  for (int i = 0; i < 4; ++i) rcSegReleaseSigned(&proc->acodeSegs[i], true);
  for (int i = 0; i < 4; ++i) rcSegReleaseSigned(&proc->ecodeSegs[i], true);
  rcSegReleaseSigned(&proc->debugSeg, true);
  for (uint16_t i = 0; i < proc->textCount && proc->textSegs; ++i) rcSegRelease(&proc->textSegs[i].segment, true);
  if (proc->frameSegs)
    for (uint16_t i = 1; i <= proc->frameCount; ++i) rcSegRelease(&proc->frameSegs[i].segment, true);
  for (uint16_t i = 0; i < proc->iprocCount && proc->iprocSegs; ++i) rcSegRelease(&proc->iprocSegs[i].segment, true);
}

// Everything the descriptor points to is owned by it and must come from malloc or calloc. Inner
// strings and tables go before the blocks that hold their pointers.
void freeProcMemory(ProcDesc* proc) {
  std::free(proc->name);
  std::free(proc->rcodePath);
  std::free(proc->crCodePage);
  std::free(proc->curLanguage);
  std::free(proc->iprocSegs);
  if (proc->textSegs)
    for (uint16_t i = 0; i < proc->textCount; ++i) std::free(proc->textSegs[i].language);
  std::free(proc->textSegs);
  std::free(proc->frameSegs);
  if (proc->libSegPos) {
    std::free(proc->libSegPos->frames);
    std::free(proc->libSegPos->texts);
    std::free(proc->libSegPos->iprocs);
    std::free(proc->libSegPos);
  }
  std::free(proc);
}

// Walks the directory, unloading every descriptor the test accepts.
template <class Accept>
void unloadWhere(Accept accept) {
  // Only registered descriptors are seen here; one that was never registered has to be unloaded
  // through its own pointer.
  if (!rcProcDir.table) return;
  HashIter iter;
  hshIterInit(&iter, rcProcDir.table);
  while (hshIterNext(&iter)) {
    auto* proc = static_cast<ProcDesc*>(hshIterCurrent(&iter));
    if (accept(*proc)) rcProcUnload(&proc);
  }
}

bool equalNoCaseTrailing(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const char* rcStartupLanguage() {
  // Static so that the returned characters outlive the call. The next call overwrites them, so a
  // caller that needs the text longer must copy it.
  static std::string language;
  language = drargsValue(StartupKey::Language).value_or("");
  return language.c_str();
}

// ---- Session ------------------------------------------------------------------

void rcProcManagerInit() {
  rcProcDir.current = nullptr;
  ensureDirectory();
  xbInit();
  xbEvictOldestProcedure = rcProcEvictOldest;
}

void rcProcManagerShutdown() {
  rcProcUnloadUnused();
  crCloseMappedLibs();
  // The table is kept while any descriptor is still loaded, because unloading a registered one
  // later has to remove it from the table.
  if (rcProcDir.loadedCount == 0 && rcProcDir.table) {
    hshDestroy(&rcProcDir.table);
    rcProcDir = ProcDirectory{nullptr, 100, 0, 0, nullptr};
  }
}

// ---- Descriptors -----------------------------------------------------------

uint32_t rcProcStamp() { return ++rcProcDir.stamp; }

ProcDesc* rcProcNew() {
  ensureDirectory();
  // A full directory first tries to evict one descriptor. If none can go, the limit grows by half,
  // from 100 to 150 for example, and a descriptor is still made; under a hard limit a condition is
  // set as well.
  if (rcProcDir.loadedCount >= rcProcDir.size && !rcProcEvictOldest()) {
    rcProcDir.size = rcProcDir.size * 3 / 2;
    msgn(kMsgDirectoryGrown, {static_cast<int64_t>(rcProcDir.size)});
    if (drargsHas(StartupKey::HardLimit)) {
      msgn(kMsgDirectoryHardLimit);
      condSetBit02();
    }
  }
  auto* proc = static_cast<ProcDesc*>(std::calloc(1, sizeof(ProcDesc)));
  if (!proc) return nullptr;
  // The zeros from calloc will not do for segment fields: the loops over them take any number from
  // 0 up as a segment held.
  proc->ivSeg = proc->curAcodeSeg = proc->curEcodeSeg = kXbNoSegment;
  proc->debugSeg = proc->textSeg = -1;
  for (int i = 0; i < 4; ++i) proc->acodeSegs[i] = proc->ecodeSegs[i] = -1;
  ++rcProcDir.loadedCount;
  proc->cr_lastuse = rcProcStamp();
  return proc;
}

void rcProcRegister(ProcDesc* proc) {
  ensureDirectory();
  if (!proc || !proc->name || proc->registered) return;
  // Marked only when the insert succeeds, so that unloading does not try to remove an entry the
  // table never took.
  if (hshInsert(rcProcDir.table, proc, proc->name, procKeyLength(proc->name))) proc->registered = true;
}

ProcDesc* rcProcLookup(const char* name) {
  if (!rcProcDir.table || !name) return nullptr;
  return static_cast<ProcDesc*>(hshFind(rcProcDir.table, name, procKeyLength(name)));
}

// The descriptor stays loaded and counted, but lookup, eviction and the unloading walks no longer
// reach it. Whoever holds the pointer must unload it.
void rcProcUnregister(ProcDesc* proc) {
  if (!proc || !proc->registered) return;
  hshRemove(rcProcDir.table, proc);
  proc->registered = false;
}

// Names are set once: if either is already there, nothing changes and the answer is 0. The name is
// the table's key, so it must not change while the descriptor is registered.
int crEntrySetNames(ProcDesc* proc, const char* name, const char* path) {
  if (!proc || !name || !path || proc->name || proc->rcodePath) return 0;
  proc->name = procTextCopy(name);
  proc->rcodePath = procTextCopy(path);
  return 1;
}

void rcProcUnload(ProcDesc** ref) {
  ProcDesc* proc = *ref;
  if (!proc) return;
  if (proc->cr_use_count > 0) msgn(kMsgUnloadInUse);
  // A load that failed half-way holds segments before it was registered:
  // they are released too.
  if (!(proc->crdir_flags & kDirNotRunnable)) releaseProcSegments(proc);
  // Removal comes before the memory is freed, because the table's entry is the descriptor itself
  // and its name is read from there.
  if (proc->registered) {
    hshRemove(rcProcDir.table, proc);
    proc->registered = false;
  }
  if (rcProcDir.current == proc) rcProcDir.current = nullptr;
  // The segment registers never name a procedure that is gone.
  if (rcContext.procedure == proc) rcContext = RcodeContext{};
  freeProcMemory(proc);
  --rcProcDir.loadedCount;
  *ref = nullptr;
}

void rcProcUnloadUnused() {
  unloadWhere([](const ProcDesc& p) { return p.cr_use_count == 0 && p.name; });
}

void rcProcUnloadIdle() {
  // Unlike rcProcUnloadUnused, this spares descriptors with the status kCompileStatusKeep and does
  // not ask for a name.
  unloadWhere([](const ProcDesc& p) { return p.cr_use_count == 0 && p.compileStatus != kCompileStatusKeep; });
}

// Scans the whole table for the lowest cr_lastuse among descriptors that are neither in use nor
// current: of the stamps 7, 3 and 9, the one with 3 goes. Returns 0 when none qualifies, which
// makes rcProcNew raise the limit.
int rcProcEvictOldest() {
  if (!rcProcDir.table) return 0;
  ProcDesc* oldest = nullptr;
  HashIter iter;
  hshIterInit(&iter, rcProcDir.table);
  while (hshIterNext(&iter)) {
    auto* proc = static_cast<ProcDesc*>(hshIterCurrent(&iter));
    if (proc->cr_use_count != 0 || proc == rcProcDir.current) continue;
    if (!oldest || proc->cr_lastuse < oldest->cr_lastuse) oldest = proc;
  }
  if (!oldest) return 0;
  rcProcUnload(&oldest);
  return 1;
}

// Ends one use. Going from 2 to 1 does nothing more; going from 1 to 0 stamps the descriptor and
// unloads it unless cr_save is set. The unload clears only the local pointer, so the caller must
// not use its own afterwards.
void rcProcDone(ProcDesc* proc) {
  if (!proc) return;
  if (--proc->cr_use_count >= 1) return;
  proc->cr_lastuse = rcProcStamp();
  if (proc->cr_save == 0) rcProcUnload(&proc);
}

// With cr_save cleared, the current procedure is unloaded at its last rcProcDone instead of
// staying cached.
void rcCurrentProcClearFlags() {
  if (rcProcDir.current) rcProcDir.current->cr_save = 0;
}

// Answers 0 unless the last load chose the "?" text. Then it gives 2 when the session's code page
// is "undefined" or the descriptor has none, 1 when the descriptor's is "undefined" or equals the
// session's, and 0 when the two differ.
int rcTextNeedsConversion(const ProcDesc* proc) {
  if (!(proc->crdir_flags & kDirDefaultText)) return 0;
  // Worked out once, at the first call that gets this far, and kept for the rest of the process.
  static const bool sessionUndefined = equalNoCaseTrailing(drargsText(StartupKey::CpInternal), "undefined");
  if (sessionUndefined || !proc->crCodePage) return 2;
  if (equalNoCaseTrailing(proc->crCodePage, "undefined") ||
      equalNoCaseTrailing(proc->crCodePage, drargsText(StartupKey::CpInternal)))
    return 1;
  return 0;
}
