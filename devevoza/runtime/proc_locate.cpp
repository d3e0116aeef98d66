/*
 * Turns a requested name into a bound, current procedure descriptor. crLocate checks and splits
 * the name, then walks the search path; in each entry it tries whichever apply of a library
 * member, an r-code file and a source file, and the first entry that gives a descriptor or a
 * failure ends the walk. Cached descriptors pass through crCacheFind, which also drops outdated
 * ones. The steps share rcProcDir.current, the startup parameters and the segment pools, so a step
 * that changes these has to restore or reset them. A segment taken with rcDebugSegGet is given
 * back with DoneSegment.
 */
#include "devevoza/runtime/proc_locate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/proc_library.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_file.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/runtime_context.h"

namespace {

int compileNotBuilt(const char*, const char*) {
  msgt("%BFatal: crCompile: compiling a source file is not built yet.", {});
  return kCompileFailed;
}

// What the locator met on its way, for the message of a failed search.
struct LocateMarks {
  // Both marks gather over the whole walk and are read after it when no entry had the name. A
  // directory met in one entry therefore decides the message even if later entries hold nothing at
  // all.
  bool directory = false;
  bool otherKind = false;
};

// 0 when skipping (nothing is asked of the system) or when the path is a
// regular file; -1 when it is missing, a directory or another kind of file
// (the marks say which).
int crStatFile(const std::string& path, LocateFileInfo* info, bool skip, LocateMarks* marks) {
  *info = LocateFileInfo{};
  // With skip the info stays zeroed and the file's existence is unproven, so callers may not use
  // its size or time.
  if (skip) return 0;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    marks->directory = true;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    marks->otherKind = true;
    return -1;
  }
  info->size = st.st_size;
  info->modified = static_cast<uint32_t>(st.st_mtime);
  return 0;
}

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name with its extension (after the last "." of the file part)
// replaced by ".r".
std::string rcodeNameOf(std::string_view name) {
  const std::string_view base = baseName(name);
  const size_t dot = base.rfind('.');
  // Searching the dot in the base name keeps dots of directories out of it. For "dir.v1/report.p"
  // the sizes are 15 and 8 and the dot is at 6 of the base, so 15 - 8 + 6 = 13 bytes are kept,
  // giving "dir.v1/report.r".
  const size_t keep = dot == std::string_view::npos ? name.size() : name.size() - base.size() + dot;
  return std::string(name.substr(0, keep)) + ".r";
}

std::string joinPath(const std::string& entry, const std::string& name) {
  if (entry.empty()) return name;
  return entry.back() == '/' ? entry + name : entry + "/" + name;
}

bool isUrlEntry(std::string_view entry) { return entry.find("://") != std::string_view::npos; }

std::vector<std::string> searchEntries(std::string_view name) {
  const char* path = rtContext ? rtContext->dvzpath : nullptr;
  std::vector<std::string> entries;
  // The single empty entry makes joinPath return the name unchanged, so a name with a slash is
  // tried exactly once, as written. Within a path, "a,,b" likewise gives an empty middle entry
  // that means the working directory.
  if (name.find('/') != std::string_view::npos || !path || !*path) return {std::string()};
  std::string_view rest(path);
  while (true) {
    const size_t comma = rest.find(',');
    entries.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entries;
}

// What the search works on, from the name as written.
struct LocateRequest {
  std::string name;
  bool libraryForm = false;
  std::string libraryPart;
  std::string member;
  std::string sourceName;
  std::string rcodeName;
  bool lookForRcode = false;
  bool checkTime = true;
  int argCount = 0;
};

// Splits and checks the name; 0, or the number of the message to issue
// (with *subject its argument).
int prepareRequest(const char* name, int argCount, LocateRequest* request, std::string* subject) {
  request->name = name;
  request->argCount = argCount;
  *subject = name;
  int open = 0, close = 0;
  request->libraryForm = crLibMemberSplit(name, &open, &close);
  if (request->libraryForm) {
    if (argCount > 1) return kMsgLocateLibraryArguments;
    request->libraryPart.assign(name, static_cast<size_t>(open));
    // The member lies between the two-character brackets. For "lib.pl<<m.r>>" open is 6 and close
    // is 11, so the member starts at 8 and has 11 - 6 - 2 = 3 bytes.
    request->member.assign(name + open + 2, static_cast<size_t>(close - open - 2));
    if (request->libraryPart.size() > kLocatePartMax || request->member.size() > kLocatePartMax)
      return kMsgLocateNameTooLong;
  } else if (request->name.size() > kLocatePlainNameMax) {
    return kMsgLocateNameTooLong;
  }
  const bool noRcode = drargsHas(StartupKey::NeverRcode);
  request->sourceName = request->libraryForm ? request->member : request->name;
  if (request->libraryForm && !request->member.ends_with(".r")) {
    *subject = request->member;
    return kMsgLocateMemberNotRcode;
  }
  request->rcodeName = request->sourceName.ends_with(".r") ? request->sourceName : rcodeNameOf(request->sourceName);
  request->lookForRcode = !noRcode;
  if (baseName(request->rcodeName).size() > kLocateBaseNameMax) {
    *subject = request->rcodeName;
    return kMsgLocateBaseTooLong;
  }
  const bool quick = drargsHas(StartupKey::QuickRequest);
  // Names whose file part starts with "_" skip the time check unless a startup key asks for it; a
  // cached copy of them is then reused by name alone.
  const bool systemName = baseName(request->rcodeName).starts_with('_') && !drargsHas(StartupKey::CheckSystemNames);
  request->checkTime = !quick && !systemName;
  return 0;
}

// A member of the library at `path`: 1 loaded (*out), 0 not there (or the
// library cannot be opened: it is passed over), -1 the member is there but
// its load failed (reported).
int tryLibraryMember(const std::string& path, const std::string& member, ProcDesc** out) {
  ProcLibrary* library = crLibOpen(path.c_str(), false);
  if (!library) return 0;
  uint32_t size = 0, offset = 0;
  if (!crLibLookupMember(library, member.c_str(), &size, &offset, nullptr)) return 0;
  return crLoadRcode(path.c_str(), member.c_str(), out) < 0 ? -1 : 1;
}

enum class Step { NotHere, Found, Failed };

// The r-code file of the entry: the cache when an up-to-date copy is
// there, else a new descriptor read from the file.
Step tryRcodeFile(const LocateRequest& request, const std::string& path, LocateMarks* marks, ProcDesc** out) {
  // Without the time check the first pass asks the cache alone. When that finds nothing, skip is
  // cleared and a second pass looks at the file, so the loop runs at most twice.
  bool skip = !request.checkTime;
  while (true) {
    LocateFileInfo info{};
    if (crStatFile(path, &info, skip, marks) != 0) return Step::NotHere;
    // A file too small to hold a procedure counts as absent, which lets the source file of the
    // same entry be tried next.
    if (!skip && info.size <= kRcodeFileMinimum) return Step::NotHere;
    ProcDesc* cached = crCacheFind(&info, request.rcodeName.c_str(), skip);
    if (!cached) {
      // A procedure compiled in this session is registered under its source name, hence the second
      // lookup. One marked not runnable is left out here, so crCacheFind neither returns nor
      // unloads it.
      ProcDesc* compiled = rcProcLookup(request.sourceName.c_str());
      if (compiled && (compiled->cr_save & kSaveCompiled) && !(compiled->crdir_flags & kDirNotRunnable))
        cached = crCacheFind(&info, request.sourceName.c_str(), skip);
    }
    if (cached) {
      *out = cached;
      return Step::Found;
    }
    // Without the time check nothing was asked of the file: look at it now.
    if (skip) {
      skip = false;
      continue;
    }
    ProcDesc* proc = crProcNew(&info);
    if (!proc) return Step::Failed;
    // An unreadable r-code file ends the search with Failed instead of NotHere; otherwise a
    // different procedure of the same name further along the path would run in its place.
    if (rcReadFile(path.c_str(), proc, request.rcodeName.c_str(), nullptr) != 0) {
      rcProcUnload(&proc);
      return Step::Failed;
    }
    *out = proc;
    return Step::Found;
  }
}

Step trySourceFile(const LocateRequest& request, const std::string& path, const char* const* args,
                   uint16_t requestFlags, LocateMarks* marks, ProcDesc** out, bool* compiledHere) {
  LocateFileInfo info{};
  if (crStatFile(path, &info, false, marks) != 0) return Step::NotHere;
  // A compile with more than one argument depends on those arguments, so no cached copy is reused
  // for it and the source is compiled afresh.
  if (request.argCount <= 1) {
    if (ProcDesc* cached = crCacheFind(&info, request.sourceName.c_str(), !request.checkTime)) {
      *out = cached;
      return Step::Found;
    }
  }
  ProcDesc* proc = crProcNew(&info);
  if (!proc) return Step::Failed;
  if (crCompile(path.c_str(), request.argCount, args, proc, request.sourceName.c_str(), requestFlags) != 0) {
    // A failed compile may have left partial segments in the session's pools. They are emptied and
    // set up again before the descriptor goes, so that the next compile starts from nothing.
    rcSegPoolsRelease();
    rcSegPoolsInit();
    rcProcUnload(&proc);
    return Step::Failed;
  }
  *out = proc;
  *compiledHere = true;
  return Step::Found;
}

Step searchEntry(const LocateRequest& request, const std::string& entry, const char* const* args,
                 uint16_t requestFlags, LocateMarks* marks, ProcDesc** out, bool* compiledHere) {
  if (crIsLibPath(entry.c_str())) {
    if (request.argCount > 1) return Step::NotHere;
    int found = 0;
    // In a library entry a plain name is looked up under its r-code name. A "library<<member>>"
    // name matches when its library part has no slash and equals the entry's file part:
    // "core.pl<<a.r>>" is looked for in the entry "/app/core.pl", but not in "/app/other.pl".
    if (!request.libraryForm) {
      if (request.lookForRcode) found = tryLibraryMember(entry, request.rcodeName, out);
    } else if (request.libraryPart.find('/') == std::string::npos && baseName(entry) == request.libraryPart) {
      found = tryLibraryMember(entry, request.member, out);
    }
    return found > 0 ? Step::Found : found < 0 ? Step::Failed : Step::NotHere;
  }
  if (request.libraryForm) {
    const int found = tryLibraryMember(joinPath(entry, request.libraryPart), request.member, out);
    return found > 0 ? Step::Found : found < 0 ? Step::Failed : Step::NotHere;
  }
  // R-code goes before source within one entry, but the entry comes first: a source file in an
  // earlier entry wins over r-code in a later one.
  if (request.argCount <= 1 && request.lookForRcode) {
    const Step step = tryRcodeFile(request, joinPath(entry, request.rcodeName), marks, out);
    if (step != Step::NotHere) return step;
  }
  return trySourceFile(request, joinPath(entry, request.sourceName), args, requestFlags, marks, out, compiledHere);
}

int locateFailed(int* status) {
  *status = -1111;
  return 1;
}

}  // namespace

CrCompileHook crCompileHook = compileNotBuilt;

namespace {
// Where the Debugger segment keeps the handle of its list of source files.
constexpr size_t kDebugSourceListAt = 4;
}  // namespace

ProcDesc* crProcNew(const LocateFileInfo* info) {
  ProcDesc* proc = rcProcNew();
  if (proc && info) proc->rcodeTime = info->modified;
  return proc;
}

ProcDesc* crCacheFind(const LocateFileInfo* info, const char* name, bool skipTime) {
  ProcDesc* proc = rcProcLookup(name);
  if (!proc) return nullptr;
  bool reusable = false;
  // The times must be equal, not merely no older, so a file replaced by an older one is loaded
  // again too. A descriptor with cr_save 0 is stale and fails this test whatever its time.
  if ((proc->cr_save & (kSaveFromFile | kSaveCompiled)) &&
      (skipTime || (info && proc->rcodeTime == info->modified))) {
    // A compiled procedure also has its recorded sources checked, even when the time check is
    // skipped; one read from a file does not.
    reusable = (proc->cr_save & kSaveFromFile) || !crIncludesChanged(proc);
  }
  if (reusable) {
    rcProcDir.current = proc;
    return proc;
  }
  if (proc->cr_use_count <= 0) {
    rcProcUnload(&proc);
  } else {
    // The running copy stays until its last use ends; it leaves the
    // directory now so that the new copy takes its name.
    proc->cr_save = 0;
    rcProcUnregister(proc);
  }
  return nullptr;
}

int crIncludesChanged(ProcDesc* proc) {
  // A procedure without a Debugger segment has nothing to compare.
  if (proc->debugSeg == -1 && proc->debugSize == 0) return 0;
  const uint8_t* segment = rcDebugSegGet(proc, nullptr, nullptr);
  // A segment that cannot be read back cannot vouch for the sources: the
  // procedure is compiled again.
  if (!segment) return 1;
  const SegEntry& entry = xbRegs.table[rcSegUnsigned(proc->debugSeg)];
  uint16_t sourceList = 0;
  // The offset of 4 and the 2-byte handle need 6 bytes. A shorter segment leaves sourceList at 0,
  // which counts as no further sources. The handle is copied out before DoneSegment gives up the
  // pin on the data.
  if (entry.size >= static_cast<int32_t>(kDebugSourceListAt + sizeof sourceList))
    std::memcpy(&sourceList, segment + kDebugSourceListAt, sizeof sourceList);
  DoneSegment(segment);
  // The compile recorded no source files beside the procedure's own, whose
  // time the caller has already compared.
  if (sourceList == 0) return 0;
  msgt("%BFatal: crIncludesChanged: the Debugger segment's source list is not built yet.", {});
  return 1;
}

int crCompile(const char* path, int argCount, const char* const*, ProcDesc* proc, const char* name,
              uint16_t) {
  ProcDesc* previous = rcProcDir.current;
  rcProcDir.current = proc;
  // Only a compile of a file with at most one argument can be reused later. Without kSaveCompiled,
  // crCacheFind takes the descriptor as unusable.
  const bool keep = argCount <= 1 && path && *path;
  if (keep) proc->cr_save |= kSaveCompiled;
  // A compile reads numbers and dates in one fixed form whatever the
  // session's settings.
  StartupParams& params = drargs();
  const char thousands = params.thousandsSep, decimal = params.decimalPoint;
  const std::string dateOrder = params.dateOrder;
  params.thousandsSep = ',';
  params.decimalPoint = '.';
  params.dateOrder = "mdy";
  ++proc->cr_use_count;
  const int result = crCompileHook(path && *path ? path : "Edit Buffer", name);
  if (--proc->cr_use_count <= 0) proc->cr_lastuse = rcProcStamp();
  // The session's formats are put back before the result is looked at, so success and failure both
  // leave them as they were.
  params.thousandsSep = thousands;
  params.decimalPoint = decimal;
  params.dateOrder = dateOrder;
  crEntrySetNames(proc, name, path ? path : "");
  rcProcRegister(proc);
  if (result < 0) {
    proc->crdir_flags |= kDirNotRunnable;
    // The caller unloads the descriptor after a failure, so it must no longer be the current
    // procedure by then.
    rcProcDir.current = previous;
    return -1;
  }
  proc->crdir_flags &= static_cast<uint8_t>(~kDirNotRunnable);
  proc->compileStatus = static_cast<int16_t>(result);
  proc->version = kVersionCompiled;
  if (keep) proc->compileTime = static_cast<uint32_t>(std::time(nullptr));
  return 0;
}

const uint8_t* rcDebugSegGet(ProcDesc* proc, const char* name, uint32_t* time) {
  if (!proc && name) proc = rcProcLookup(name);
  if (!proc) return nullptr;
  if (time) *time = proc->rcodeTime;
  int memberStart = 0, memberEnd = 0;
  ProcLibrary* library = proc->cr_lib_name != 0 ? crLibByIndex(proc->cr_lib_name) : nullptr;
  if (library && time && proc->name && crLibMemberSplit(proc->name, &memberStart, &memberEnd)) {
    const std::string member(proc->name + memberStart + 2, static_cast<size_t>(memberEnd - memberStart - 2));
    uint32_t size = 0, offset = 0;
    crLibLookupMember(library, member.c_str(), &size, &offset, time);
  }
  if (proc->debugSeg < 0) {
    // A mapped library member keeps no file position of its segments.
    if (proc->debugSize == 0 || (proc->crdir_flags & kDirMapped)) return nullptr;
    std::vector<uint8_t> bytes(proc->debugSize);
    int fd = -1;
    bool own = false;
    // A library's file stays open for its other members and is not closed here, while a file
    // opened from rcodePath belongs to this call. A short read counts as a failure.
    if (proc->cr_lib_name != 0) {
      fd = library ? library->fd : -1;
    } else if (proc->rcodePath) {
      fd = ::open(proc->rcodePath, O_RDONLY | O_CLOEXEC);
      own = true;
    }
    const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), proc->debugPos) ==
                                     static_cast<ssize_t>(bytes.size());
    if (own && fd >= 0) ::close(fd);
    if (!read) return nullptr;
    const uint16_t number = xbSegmentAlloc(bytes.size());
    if (number == kXbNoSegment) return nullptr;
    std::memcpy(xbSegmentData(number), bytes.data(), bytes.size());
    proc->debugSeg = rcSegSigned(number);
  }
  const uint16_t number = rcSegUnsigned(proc->debugSeg);
  uint8_t* data = xbSegmentLoad(number);
  if (!data) return nullptr;
  rcSegPin(number);
  rcSegUse(number);
  return data;
}

void DoneSegment(const uint8_t* data) {
  // Callers hold just an address, so the segment is found by comparing addresses over the whole
  // table. A null or unknown address releases nothing.
  for (uint32_t n = 0; data && n < xbRegs.capacity; ++n) {
    SegEntry& entry = xbRegs.table[n];
    if (entry.size == 0 || entry.data != data) continue;
    if (entry.block.check != kXbLinked) {
      msgt("%B%GDoneSegment encountered a corrupted text segment.", {});
      return;
    }
    uint16_t number = static_cast<uint16_t>(n);
    rcSegRelease(&number, false);
    return;
  }
}

void rcProcSwitch(ProcDesc* next, uint16_t requestFlags) {
  ProcDesc* current = rcProcDir.current;
  if (current && current != next) {
    // The segment uses go first because rcProcDone may unload the descriptor. When next is already
    // current, neither its segments nor its use are touched.
    if (!(requestFlags & kRequestFinishing)) rcProcReleaseSegments(current);
    rcProcDone(current);
  }
  rcProcDir.current = next;
}

int crLocate(const char* name, uint16_t requestFlags, int argCount, const char* const* args, int* status,
             ProcDesc** out, ProcDesc** caller) {
  *out = nullptr;
  *status = 0;
  if (!name || !*name) {
    msgn(kMsgLocateEmptyName);
    return locateFailed(status);
  }
  LocateRequest request;
  std::string subject;
  if (const int message = prepareRequest(name, argCount, &request, &subject)) {
    msgn(message, {subject});
    return locateFailed(status);
  }
  LocateMarks marks;
  ProcDesc* proc = nullptr;
  bool compiledHere = false;
  Step step = Step::NotHere;
  for (const std::string& entry : searchEntries(request.libraryForm ? request.libraryPart : request.name)) {
    if (entry.size() > kLocateEntryMax || isUrlEntry(entry)) continue;
    step = searchEntry(request, entry, args, requestFlags, &marks, &proc, &compiledHere);
    if (step != Step::NotHere) break;
  }
  if (step == Step::Failed) return locateFailed(status);
  if (step == Step::NotHere) {
    if (marks.directory)
      msgn(kMsgLocateIsDirectory, {request.name});
    else if (marks.otherKind)
      msgn(kMsgLocateNotAFile, {request.name});
    else
      msgn(kMsgLocateNotFound, {request.name});
    return locateFailed(status);
  }
  if (compiledHere) {
    if (rcProcBindSegments(proc, rcLanguageListSource(), kBindCurrentLanguage) != 0) {
      // An unbound procedure must not survive. It is marked stale and given exactly one use, then
      // made current, so that rcProcSwitch drops the use from 1 to 0 and rcProcDone can unload it.
      proc->cr_save = 0;
      proc->cr_use_count = 1;
      rcProcDir.current = proc;
      rcProcSwitch(caller ? *caller : nullptr, requestFlags | kRequestFinishing);
      return locateFailed(status);
    }
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
  if (!proc->name) crEntrySetNames(proc, request.rcodeName.c_str(), proc->rcodePath ? proc->rcodePath : "");
  rcProcBindInitVal(proc);
  // This use belongs to the caller and keeps crCacheFind from unloading the descriptor until it is
  // given back, as rcProcSwitch does.
  ++proc->cr_use_count;
  rcProcDir.current = proc;
  *out = proc;
  return 0;
}
