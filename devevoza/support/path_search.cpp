/*
 * Resolves a name to a file or library member by trying it, with default suffixes, against the
 * entries of a comma-separated directory list. pathSearchEx cleans the name, decides whether a
 * list applies at all and walks it; searchEntry joins one entry with the name, and the Search
 * object tests the candidates and remembers the last one with its suffix number, which finish
 * hands to the caller. instFileOpen builds on this: it picks a name from several sources, searches
 * for it and opens the result.
 */
#include "devevoza/support/path_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/settings.h"
#include "devevoza/support/os_env.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace {

// Room for a name before it is normalised and measured against kPathMax.
constexpr size_t kWorkSize = 4096;
// An entry and a name together longer than this are not tried.
constexpr size_t kEntryAndNameMax = 297;
constexpr int kWebHttp = 1;
constexpr int kWebHttps = 2;
constexpr char kMessageFileSetting[] = "ZORUZEZ";

struct Suffixes {
  std::vector<std::string_view> items;
};

// The views point into the caller's run, which must stay alive for the whole search. A null run
// gives no suffixes.
Suffixes splitSuffixes(const char* run, int count) {
  Suffixes out;
  for (int i = 0; run && i < count; ++i) {
    out.items.emplace_back(run);
    run += out.items.back().size() + 1;
  }
  return out;
}

// The index (from 1) of the suffix the name already ends with, 0 when none.
int endingSuffix(const std::string& name, const Suffixes& suffixes) {
  std::string_view base(pathBaseName(name.c_str()));
  if (base.find('.') == std::string_view::npos) return 0;
  for (size_t i = 0; i < suffixes.items.size(); ++i)
    if (pathHasSuffix(name.c_str(), std::string(suffixes.items[i]).c_str())) return static_cast<int>(i) + 1;
  return 0;
}

int webKind(std::string_view text) {
  if (text.starts_with("http:")) return kWebHttp;
  if (text.starts_with("https:")) return kWebHttps;
  return 0;
}

const char* listText(int list) {
  if (!rtContext) return nullptr;
  switch (list) {
    case kListDlc:
      return rtContext->dlc;
    case kListDvzpath:
      return rtContext->dvzpath;
    case kListDlcdb:
      return rtContext->dlcdb;
    default:
      return nullptr;
  }
}

// Carries one search from candidate to candidate. It holds the suffix list by reference, so that
// list must outlive it.
class Search {
 public:
  Search(int flags, const Suffixes& suffixes, int* suffixIndex, PathSearchResult* result)
      : flags_(flags), suffixes_(suffixes), suffixIndex_(suffixIndex), result_(result) {}

  // One candidate: a library member through the library lookup, anything
  // else through the existence check.
  int check(const std::string& candidate, bool member) {
    // Recorded before the test, so finish reports the last candidate tried whether or not it
    // exists.
    candidate_ = candidate;
    if (!member) return osFileCheckTime(candidate.c_str(), &result_->modified);
    int answer = crLibOpenMember(candidate.c_str(), flags_, &result_->member);
    if (answer == 0) return kFound;
    return answer == kLibraryProblem ? kLibraryProblem : kNotFound;
  }

  // The name as it is, or with each suffix appended in order until one is
  // found; a directory does not stop the trial.
  int checkWithSuffixes(const std::string& stem, const std::string& name, bool member,
                        const std::string& memberClose) {
    int ending = endingSuffix(name, suffixes_);
    // A name that already ends in a listed suffix is tried once: with ".p" and ".r", "x.r" gives
    // only "x.r" and index 2, while "x.txt" goes on to "x.txt.p" and "x.txt.r".
    if (suffixes_.items.empty() || ending) {
      index_ = ending;
      return check(stem + name + memberClose, member);
    }
    int answer = kNotFound;
    bool directory = false;
    for (size_t i = 0; i < suffixes_.items.size(); ++i) {
      index_ = static_cast<int>(i) + 1;
      answer = check(stem + name + std::string(suffixes_.items[i]) + memberClose, member);
      if (answer == kFound) return answer;
      directory = directory || answer == kIsDirectory;
    }
    // If "x.p" is a directory and "x.r" is missing, the answer is kIsDirectory, although the last
    // trial said not found.
    return directory ? kIsDirectory : answer;
  }

  // Ends the search: the last candidate goes to the caller's buffer.
  int finish(int answer, char* found) {
    if (suffixIndex_) *suffixIndex_ = index_;
    std::memcpy(found, candidate_.c_str(), std::min(candidate_.size() + 1, kPathMax));
    found[kPathMax - 1] = '\0';
    return answer;
  }

  // Web names go to the web-fetch hook, which has no server to ask: a web
  // name or entry is never found.
  int web(const std::string& entry, const std::string& name, int kind) {
    candidate_ = name;
    std::string url = entry + name;
    if (url.size() > kPathMax) return kNotFound;
    for (char& c : url)
      if (c == '\\') c = '/';
    nulPathHook(url.c_str(), nullptr, kind, 0);
    return kNotFound;
  }

  // Ends an exhausted walk: the caller's buffer holds the name.
  int finishExhausted(int answer, const std::string& name, char* found) {
    candidate_ = name;
    // Clears the number left by the last suffix tried, so an exhausted walk reports suffix 0.
    index_ = 0;
    return finish(answer, found);
  }

 private:
  std::string candidate_;
  int index_ = 0;
  int flags_;
  const Suffixes& suffixes_;
  int* suffixIndex_;
  PathSearchResult* result_;
};

// The answer of one list entry for the name.
int searchEntry(Search& search, std::string entry, const std::string& name, bool member, int flags) {
  bool libraryEntry = (flags & kSearchMembers) && crIsLibPath(entry.c_str());
  if (libraryEntry) {
    if (!member) return search.checkWithSuffixes(entry + "<<", name, true, ">>");
    int open = 0;
    int close = 0;
    crLibMemberSplit(name.c_str(), &open, &close);
    std::string library = name.substr(0, static_cast<size_t>(open));
    // A name that already names its library fits only an entry with the same base name, case
    // aside. "lib.pl<<x.r>>" against "/opt/lib.pl" is then tried as "/opt/lib.pl<<x.r>>".
    if (pathCmp(pathBaseName(library.c_str()), pathBaseName(entry.c_str())) != 0) return kNotFound;
    return search.check(entry + name.substr(static_cast<size_t>(open)), true);
  }
  // An empty entry gets no slash, since that would turn the name into one under the root; it is
  // tried relative to the current directory.
  if (!entry.empty() && entry.back() != '/' && entry.back() != ':') entry += '/';
  if (entry.size() + name.size() > kEntryAndNameMax) return kNotFound;
  if (member) return search.check(entry + name, true);
  return search.checkWithSuffixes(entry, name, false, "");
}

}  // namespace

int pathSearch(const char* name, int flags, int list, char* found, const char* suffixes, int count,
               int* suffixIndex, PathSearchResult* result) {
  return pathSearchEx(name, flags, list, found, suffixes, count, suffixIndex, result, 0);
}

int pathSearchEx(const char* name, int flags, int list, char* found, const char* suffixRun, int count,
                 int* suffixIndex, PathSearchResult* result, int webMode) {
  *result = {};
  result->member.library = -1;
  if (suffixIndex) *suffixIndex = 0;
  found[0] = '\0';
  std::string work(kWorkSize, '\0');
  if (pathCopyMb(work.data(), work.size(), name) != 0) return kNotFound;
  work.resize(std::strlen(work.c_str()));
  // Must come before pathNormalise, which turns "./x" into "x" and so would hide that the name
  // bypasses the list.
  bool anchored = pathIsExplicit(work.c_str());
  int open = 0;
  int close = 0;
  bool member = crLibMemberSplit(work.c_str(), &open, &close);
  if (member && !(flags & kSearchMembers)) return kNotFound;

  Suffixes suffixes = splitSuffixes(suffixRun, count);
  Search search(flags, suffixes, suffixIndex, result);
  int kind = webKind(work);
  if (webMode == 1 && !anchored && kind) return search.finish(search.web("", work, kind), found);

  pathNormalise(work.data());
  work.resize(std::strlen(work.c_str()));
  // Cleaning can leave nothing, as with "a/..".
  if (work.empty()) return kNotFound;
  if (work.size() >= kPathMax) return kNameTooLong;

  const char* cursor = listText(list);
  if (!cursor || anchored) return search.finish(search.checkWithSuffixes("", work, member, ""), found);

  bool directoryMet = false;
  bool libraryProblem = false;
  while (cursor) {
    char entry[kPathMax];
    // An entry of 300 bytes or more was cut in the buffer, so it is skipped; the cursor has
    // already moved past it.
    if (pathListNext(&cursor, entry, sizeof entry) >= kPathMax) continue;
    int entryKind = webKind(entry);
    int answer = webMode == 1 && entryKind ? search.web(entry, work, entryKind)
                                           : searchEntry(search, entry, work, member, flags);
    // These answers rule out this entry only. ENOTDIR covers an entry whose path runs through a
    // plain file; errno must still be the one left by the check, so put no calls in between.
    if (answer == kNotFound || answer == kNoAccess || (answer == kOtherFailure && errno == ENOTDIR)) continue;
    // Without kSearchFirstAnswer, a directory or library problem does not stop the walk: a later
    // entry may still hold the file, and only the exhausted walk reports it, a directory first.
    if ((flags & kSearchFirstAnswer) || answer == kFound || answer == kOtherFailure)
      return search.finish(answer, found);
    directoryMet = directoryMet || answer == kIsDirectory;
    libraryProblem = libraryProblem || answer == kLibraryProblem;
  }
  return search.finishExhausted(directoryMet ? kIsDirectory : libraryProblem ? kLibraryProblem : kNotFound, work,
                                found);
}

namespace {

// Remembers the directory the message file was found in, once.
void recordMessagePath(const char* path) {
  if (!rtContext || rtContext->msgPath) return;
  std::string directory(path);
  size_t slash = directory.rfind('/');
  directory.resize(slash == std::string::npos ? 0 : slash);
  if (directory.empty()) directory.assign(1, '.');
  char* copy = static_cast<char*>(poolAllocRawNoFail(&sessionPool, directory.size() + 1));
  if (!copy) return;
  std::memcpy(copy, directory.c_str(), directory.size() + 1);
  rtContext->msgPath = copy;
}

}  // namespace

int instFileOpen(const char* setting, const char* defaultName, const char* explicitName, std::string* nameUsed) {
  std::string name;
  if (explicitName && explicitName[0] != '\0' && explicitName[0] != '?') {
    name = explicitName;
  } else if (auto configured = iniGetStartup(setting)) {
    name = *configured;
  } else if (const char* variable = osGetEnv(setting)) {
    name = variable;
  }
  if (nameUsed) *nameUsed = name.empty() ? std::string(defaultName) : name;

  char found[kPathMax];
  PathSearchResult result{};
  int answer = name.empty() ? pathSearch(defaultName, 0, kListDlc, found, nullptr, 0, nullptr, &result)
                            : pathSearch(name.c_str(), 0, kListDvzpath, found, nullptr, 0, nullptr, &result);
  if (answer != kFound) return -1;
  int fd = osOpen(found, kOpenBinary, kNoPermission, 0);
  // Recorded only after a successful open, so a file that was found but could not be opened leaves
  // no directory behind.
  if (fd >= 0 && std::strcmp(setting, kMessageFileSetting) == 0) recordMessagePath(found);
  return fd;
}
