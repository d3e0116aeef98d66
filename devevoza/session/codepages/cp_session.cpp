// The session's code pages: the code-page table file opened at start-up,
// the conversion tables between the internal, stream, terminal and print
// code pages, the internal code page's character and case tables, the
// session collation, and the operating system's code page.
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <new>
#include <string>

#include "cp_index.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/path_search.h"

// The session's character and case tables; the built-in ISO 8859-1 case
// maps until a code page replaces them.
const CpCharTable* cpSessionCharTable = nullptr;
const uint8_t* cpUpperMap = kLatin1Upper.data();
const uint8_t* cpLowerMap = kLatin1Lower.data();
// Stays null unless the internal code page's case table brings a UTF-8 part.
const CpUtf8CaseTable* cpSessionUtf8Case = nullptr;

namespace {

// Upper limits in bytes for the two start-up texts after their conversion to the internal code
// page.
constexpr size_t kMaxTempDir = 256;
constexpr size_t kMaxProcedure = 255;

CpSessionPages& pages() {
  // Built on first use, so it is ready whenever another part of the program asks for it.
  static CpSessionPages p;
  return p;
}

// Operating-system code-page numbers and their names.
const struct {
  // Searched before kKnownNames, because a number here can stand for a different name: 1255 gives
  // ISO8859-8 and 932 gives SHIFT-JIS.
  const char* number;
  const char* name;
} kOsCodePages[] = {
    {"1252", "1252"}, {"ISO8859-1", "ISO8859-1"}, {"1250", "1250"}, {"1251", "1251"}, {"1253", "1253"},
    {"1254", "1254"}, {"1256", "1256"}, {"1257", "1257"}, {"1255", "ISO8859-8"}, {"932", "SHIFT-JIS"},
    {"1361", "CP1361"}, {"949", "CP949"}, {"936", "CP936"}, {"950", "CP950"}, {"874", "620-2533"},
};

// Names that stand for themselves; cpOsCodePageName returns a match unchanged.
const char* const kKnownNames[] = {
    "709", "708", "721", "711", "786", "714", "710", "720", "ISO8859-1", "ISO8859-2", "ISO8859-5", "ISO8859-8",
    "ISO8859-15", "ROMAN-8", "MAZOVIA", "KOI8-R", "IBM850", "IBM851", "IBM852", "IBM857", "IBM858", "IBM861",
    "IBM862", "IBM866", "IBM437", "IBM037", "IBM278", "IBM500", "IBM297", "IBM273", "IBM277", "IBM284", "1250",
    "1251", "1252", "1253", "1254", "1256", "1257", "SHIFT-JIS", "EUCJIS", "KSC5601", "BIG-5", "GB2312", "CP949",
    "CP1361", "CP950", "CP936", "620-2533", "UTF-8", "UCS2",
};

// The C library's names of a locale's character set and ours.
const struct {
  // Compared with a name already put in upper case, so an entry with lower-case letters would
  // never match.
  const char* codeset;
  const char* name;
} kCodesets[] = {
    {"UTF-8", "UTF-8"},           {"ISO-8859-1", "ISO8859-1"}, {"ISO-8859-2", "ISO8859-2"},
    {"ISO-8859-5", "ISO8859-5"},  {"ISO-8859-8", "ISO8859-8"}, {"ISO-8859-15", "ISO8859-15"},
    {"KOI8-R", "KOI8-R"},         {"CP1250", "1250"},          {"CP1251", "1251"},
    {"CP1252", "1252"},           {"CP1253", "1253"},          {"CP1254", "1254"},
    {"CP1256", "1256"},           {"CP1257", "1257"},          {"SHIFT_JIS", "SHIFT-JIS"},
    {"EUC-JP", "EUCJIS"},         {"EUC-KR", "KSC5601"},       {"BIG5", "BIG-5"},
    {"GB2312", "GB2312"},         {"TIS-620", "620-2533"},
};

// The character set of the locale the environment names, read without
// changing the process's own locale.
std::string environmentCodeset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "";
  // Copied into a string before the locale is freed, since the text belongs to the locale.
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

void copyName(char* out, const char* name) {
  std::strncpy(out, name, kCpNameSize - 1);
  // strncpy adds no NUL when the name fills the buffer, so the last byte is set here. The caller's
  // buffer must hold kCpNameSize bytes.
  out[kCpNameSize - 1] = '\0';
}

int openTableFile() {
  const std::string explicitName = drargsText(StartupKey::ConvMap);
  std::string used;
  const int fd = instFileOpen("DVZCONV", "convmap.cp", explicitName.c_str(), &used);
  if (fd < 0) {
    msgn(kMsgCpFileNotOpened, {used.empty() ? explicitName : used});
    return 1;
  }
  // From here on the descriptor belongs to the table file's index.
  return cpAdoptTableFile(fd, used);
}

// Finds a session table quietly; a failure gives the pair's two messages.
bool sessionTable(const std::string& source, const std::string& target, const CpTable** table, int first,
                  const std::string& a, const std::string& b, int second) {
  // The lookup is quiet so that the user sees only the two messages chosen by the caller, which
  // name the pair and the file.
  if (cpFindTable(source.c_str(), target.c_str(), kCpQuiet, table) == 0) return true;
  msgn(first, {a, b});
  msgn(second, {cpTableFileName()});
  return false;
}

// Pairs for which a missing conversion between multi-byte pages deserves no warning.
bool bothUndefinedOrEqual(const std::string& a, const std::string& b) {
  return a == b || a == "UNDEFINED" || b == "UNDEFINED";
}

// A text of the operating system's code page into the internal one, at
// most `room` bytes. False on a conversion error.
bool fromOs(std::string* text, size_t room) {
  // The buffer is exactly the permitted size, so a text that grows beyond it fails the conversion
  // and the original stays unchanged.
  std::string out(room, '\0');
  size_t written = 0;
  const int result = cpConvert(out.data(), room, text->data(), text->size(), pages().osToInternal, &written);
  if (result != kCpDone && result != kCpReplaced) return false;
  out.resize(written);
  *text = out;
  return true;
}

int setUpOsCodePage(CpSessionPages& p) {
  char number[kCpNameSize + 1];
  char name[kCpNameSize + 1];
  // An operating-system code page that cannot be determined does not stop the start-up; the texts
  // then stay as they were given.
  if (cpOsAnsiCodePage(number) != 0 || cpOsCodePageName(number, name) != 0) return 0;
  p.os = name;
  // The outcome is not tested: only the opposite direction is needed for the conversions below.
  cpFindTable(p.internal.c_str(), p.os.c_str(), kCpQuiet, &p.internalToOs);
  if (cpFindTable(p.os.c_str(), p.internal.c_str(), kCpQuiet, &p.osToInternal) != 0) return 0;
  if (!drargs().tempDir.empty() && !fromOs(&drargs().tempDir, kMaxTempDir)) return 1;
  // This points at the stored parameter itself, so converting through it changes what later
  // readers of the parameter get.
  std::string* procedure = drargsStored(StartupKey::Procedure);
  if (procedure != nullptr && !procedure->empty() && !fromOs(procedure, kMaxProcedure)) return 1;
  return 0;
}

int setUp() {
  CpSessionPages& p = pages();
  // Starting from empty pages keeps a second start-up from seeing tables of the first.
  p = CpSessionPages{};
  p.internal = cpUpperName(cpInternalParameter().c_str());
  p.stream = cpUpperName(drargsText(StartupKey::CpStream).c_str());
  p.caseName = cpUpperName(drargsText(StartupKey::CpCase).c_str());
  p.collation = cpUpperName(drargsText(StartupKey::CpColl).c_str());
  // A collation named at start-up is not replaced by the first database's.
  if (drargsValue(StartupKey::CpColl)) dblangFirstDatabase = false;
  // The lookups below need the file's index, so it is opened before the first of them.
  if (openTableFile() != 0) return 1;
  // Replaced before the log, terminal and print pages are worked out, since each falls back to the
  // stream page and would otherwise inherit the 7-bit name.
  if (p.stream.find("7-BIT") != std::string::npos) {
    msgn(kMsgCp7BitStream, {p.stream});
    msgn(kMsgCp7BitReplaced, {p.stream});
    p.stream = "ISO8859-1";
  }
  p.log = cpUpperName(drargsValue(StartupKey::CpLog).value_or(p.stream).c_str());
  msgSetOption(4, p.internal.c_str());
  msgSetOption(6, p.log.c_str());
  p.terminal = cpUpperName(drargsValue(StartupKey::CpTerm).value_or(p.stream).c_str());
  p.print = cpUpperName(drargsValue(StartupKey::CpPrint).value_or(p.stream).c_str());

  // Looked up only to make sure that the conversion exists; the pointer is not kept.
  const CpTable* print = nullptr;
  if (!sessionTable(p.internal, p.stream, &p.internalToStream, kMsgCpNoStreamTable, p.internal, p.stream,
                    kMsgCpNoInternalToStream) ||
      !sessionTable(p.stream, p.internal, &p.streamToInternal, kMsgCpNoStreamTable, p.internal, p.stream,
                    kMsgCpNoStreamToInternal) ||
      !sessionTable(p.terminal, p.internal, &p.terminalToInternal, kMsgCpNoTerminalTable, p.internal, p.terminal,
                    kMsgCpNoTerminalTableFile) ||
      !sessionTable(p.internal, p.terminal, &p.internalToTerminal, kMsgCpNoTerminalTable, p.internal, p.terminal,
                    kMsgCpNoTerminalTableFile) ||
      !sessionTable(p.internal, p.print, &print, kMsgCpNoPrintTable, p.internal, p.print, kMsgCpNoPrintTableFile))
    return 1;

  const CpCharTable* chars = nullptr;
  if (cpFindCharTable(p.internal.c_str(), &chars) != 0) return 1;
  cpSessionCharTable = chars;
  // Set for a multi-byte internal page that is neither UTF-8 nor marked as needing no warning. The
  // messages below do not stop the start-up.
  const bool warn = (chars->flags & kCpMultiByte) != 0 && (chars->flags & (kCpUtf8 | kCpNoMultiByteWarning)) == 0;
  if (warn && !bothUndefinedOrEqual(p.internal, p.stream)) {
    msgn(kMsgCpNoStreamTable, {p.internal, p.stream});
    msgn(kMsgCpMultiByteInternal);
  }
  if (warn && !bothUndefinedOrEqual(p.internal, p.print)) {
    msgn(kMsgCpNoPrintTable, {p.internal, p.print});
    msgn(kMsgCpMultiByteInternal);
  }

  const CpCaseTable* cases = nullptr;
  if (cpLoadCaseTable(p.internal.c_str(), p.caseName.c_str(), &cases) != 0) return 1;
  // A UTF-8 case table leaves the byte maps alone. Without one, an internal page of UTF-8 keeps
  // the built-in maps, and other pages take theirs from the loaded table.
  if (cases->utf8 != nullptr) {
    cpSessionUtf8Case = cases->utf8;
  } else if (p.internal != "UTF-8") {
    cpUpperMap = cases->upper;
    cpLowerMap = cases->lower;
  }
  const CollationTable* collation = nullptr;
  if (dblangLoadCollation(p.internal.c_str(), p.collation.c_str(), &collation) != 0) return 1;
  dblangSessionCollation = collation;
  // Texts from the operating system are converted only for an internal page of UTF-8, and last,
  // because that needs the table file and the page names set above.
  return p.internal == "UTF-8" ? setUpOsCodePage(p) : 0;
}

}  // namespace

// The reference stays valid for good, but cpSessionInit and cpSessionReset change the contents
// behind it.
const CpSessionPages& cpSession() { return pages(); }

// Memory running out during the set-up counts as a failed start-up.
int cpSessionInit() { return cpGuarded(1, setUp); }

// Returns 0 with the name filled in, 1 for a null buffer, or 2 when the locale's character set is
// not in the list.
int cpOsAnsiCodePage(char* buffer) {
  if (buffer == nullptr) return 1;
  const std::string codeset = cpUpperName(environmentCodeset().c_str());
  for (const auto& c : kCodesets)
    if (codeset == c.codeset) {
      copyName(buffer, c.name);
      return 0;
    }
  return 2;
}

// The match is exact, including case. Returns 1 for a null argument and 3 for an unknown number,
// and then leaves the name buffer untouched.
int cpOsCodePageName(const char* number, char* name) {
  if (number == nullptr || name == nullptr) return 1;
  for (const auto& c : kOsCodePages)
    if (std::strcmp(number, c.number) == 0) {
      copyName(name, c.name);
      return 0;
    }
  for (const char* known : kKnownNames)
    if (std::strcmp(number, known) == 0) {
      copyName(name, known);
      return 0;
    }
  return 3;
}

// Puts the pages and the character and case pointers back to their initial values. It only drops
// the pointers and frees no table.
void cpSessionReset() {
  pages() = CpSessionPages{};
  cpSessionCharTable = nullptr;
  cpUpperMap = kLatin1Upper.data();
  cpLowerMap = kLatin1Lower.data();
  cpSessionUtf8Case = nullptr;
}
