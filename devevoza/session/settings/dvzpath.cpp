/*
 * Builds the session's procedure search path and replaces it on request. The build merges the
 * user's entries with the base directory, its procedure libraries and the install directory, and
 * keeps a second text, the tail, without the user's entries. A later replacement puts the new text
 * in front of that tail, so the standard directories stay on the path. Both texts are heap copies
 * held by the runtime context. The install directory must be in the context before the build,
 * which does nothing once a path exists.
 */
#include "devevoza/session/dvzpath.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/runtime/procedures.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/os_env.h"
#include "devevoza/support/runtime_context.h"
#include "platform/ini_file.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::string>;

// "/" inside, "," between entries.
std::string normalised(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  std::replace(text.begin(), text.end(), ';', ',');
  return text;
}

// Empty entries are kept: "a,,b" gives three entries, and an empty text gives one empty entry,
// which is why dvzpathBuild tests for an empty text first.
Entries split(const std::string& text) {
  Entries out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// Entries joined by commas, each once (the first kept).
std::string joinOnce(const Entries& entries) {
  Entries seen;
  std::string text;
  for (const std::string& e : entries) {
    if (std::find(seen.begin(), seen.end(), e) != seen.end()) continue;
    seen.push_back(e);
    // The count covers an empty first entry, after which the text is still empty: "", "a", "a"
    // gives ",a" and not "a".
    if (!text.empty() || seen.size() > 1) text += ',';
    text += e;
  }
  return text;
}

char* heapCopy(const std::string& text) {
  char* copy = static_cast<char*>(utHeapAlloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The base directory's procedure libraries (entries ending ".pl"), in name
// order so the path is the same on every run; one already named inside the
// user's entries is left out.
Entries libraries(const std::string& base, const std::string& userText) {
  Entries names;
  std::error_code ec;
  if (base.empty()) return names;
  // With the error code, a base directory that cannot be opened yields no libraries instead of an
  // exception.
  for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && kv::platform::ini::equal_nocase(name.substr(name.size() - 3), ".pl"))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Entries out;
  for (const std::string& name : names) {
    std::string path = base + "/" + name;
    if (userText.find(path) == std::string::npos) out.push_back(path);
  }
  return out;
}

// Web and application-server sessions skip the setting and read only the environment; elsewhere an
// absent or empty setting falls through to it.
std::string userEntries() {
  const StartupParams& p = drargs();
  bool appServer = rtSession && rtSession->appServer;
  if (!p.web && !appServer)
    if (std::unique_ptr<std::string> setting = iniGetStartup("DVZPATH")) return normalised(*setting);
  const char* env = osGetEnv("DVZPATH");
  return env ? normalised(env) : std::string();
}

}  // namespace

void dvzpathBuild(RuntimeContext* context, int guiInterface) {
  if (!context || context->dvzpath) return;
  const StartupParams& p = drargs();
  std::string dlc = context->dlc ? context->dlc : "";
  std::string base = p.baseAdeGiven ? normalised(p.baseAde) : dlc + (guiInterface ? "/gui" : "/tty");
  std::string userText = userEntries();
  Entries user = userText.empty() ? Entries{} : split(userText);
  Entries libs = libraries(base, userText);

  Entries path;
  // Libraries go right behind the base directory wherever the user placed it. With base B and
  // library B/x.pl, "a,B,c" becomes "a,B,B/x.pl,c", while "a,c" becomes "a,c,B,B/x.pl".
  auto baseEntry = base.empty() ? user.end() : std::find(user.begin(), user.end(), base);
  if (baseEntry != user.end()) {
    path.assign(user.begin(), baseEntry + 1);
    path.insert(path.end(), libs.begin(), libs.end());
    path.insert(path.end(), baseEntry + 1, user.end());
  } else {
    path = user;
    if (!base.empty()) path.push_back(base);
    path.insert(path.end(), libs.begin(), libs.end());
  }
  Entries tail;
  if (!base.empty()) tail.push_back(base);
  tail.insert(tail.end(), libs.begin(), libs.end());
  for (Entries* list : {&path, &tail}) {
    list->push_back(dlc);
    list->push_back(dlc + "/bin");
  }
  context->dvzpath = heapCopy(joinOnce(path));
  context->dvzpathTail = heapCopy(joinOnce(tail));
}

void dvzpathSet(RuntimeContext* context, const char* text) {
  if (!context) return;
  // No text still leaves an empty leading entry: "," before the tail "B" splits into "", "", "B"
  // and joins to ",B".
  std::string head = text && *text ? normalised(text) : std::string(",");
  std::string tail = context->dvzpathTail ? context->dvzpathTail : "";
  char* fresh = heapCopy(joinOnce(split(head + "," + tail)));
  if (!fresh) return;
  char* old = context->dvzpath;
  // The sync call receives both texts, so the old one may be freed only after it and after the
  // context points to the new one.
  crDvzpathSync(old, fresh);
  context->dvzpath = fresh;
  utHeapFree(old);
}
