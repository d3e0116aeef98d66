// The kvdb program's command line.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvdb.h"

namespace {

// Printed through %s or fputs and not used as a format string itself, so a percent sign added here
// would need no escaping.
constexpr const char* kUsage =
    "usage: kvdb create <db> [-blocksize 1024|2048|4096|8192] [-biblocksize N] [-cluster KB]\n"
    "                        [-area BITS:EXTENTS]... [-ai N:EXTENTS] [-tl EXTENTS] [--schema FILE]\n"
    "                        [--sql92] [--release 9.0]\n"
    "       kvdb check <db>\n"
    "       kvdb show <db> <table> [row]\n"
    "       kvdb roll-forward <db> <after-image extent>...\n"
    "       kvdb resolve <db> [--commit TRANSACTION]... [--abort TRANSACTION]...\n"
    "EXTENTS: comma list of f<KB> (fixed) and v or v<KB> (variable, with a size limit)\n";

// Succeeds only when the whole text is a number: "12" passes, "12k" and the empty text do not. A
// failed call may still have changed *out ("12k" leaves 12), so callers must test the result.
// Negative numbers pass, and the range is the caller's to check.
bool parseNumber(std::string_view text, long long* out) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "BITS:EXTENTS", e.g. "6:f512,f512,v".
bool parseArea(std::string_view text, KvdbArea* area) {
  // The number before the colon is also used by create for -ai, as a count of areas, so its range
  // of 0 to 64 applies there too.
  const size_t colon = text.find(':');
  long long bits = 0;
  if (colon == std::string_view::npos || !parseNumber(text.substr(0, colon), &bits) || bits < 0 || bits > 64) {
    return false;
  }
  area->recordBits = static_cast<int>(bits);
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // Cuts off the item just taken. "f512,f512,v" gives three items, the last found when no comma
    // is left. A comma at the very end is accepted, while an empty item before another one is
    // refused.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty() || (item[0] != 'f' && item[0] != 'v')) return false;
    KvdbExtent extent;
    extent.fixed = item[0] == 'f';
    long long kb = 0;
    // The upper bound is the largest value sizeKb can hold, so the cast below loses nothing.
    if (item.size() > 1 && (!parseNumber(item.substr(1), &kb) || kb < 0 || kb > 0xFFFFFFFFLL)) return false;
    // A fixed extent must state its size; a bare "v" leaves kb at 0, which means no limit.
    if (extent.fixed && item.size() == 1) return false;
    extent.sizeKb = static_cast<uint32_t>(kb);
    area->extents.push_back(extent);
  }
  return !area->extents.empty();
}

// Returns 2 for a bad command line before anything is created, and 1 when kvdbCreate itself fails.
int create(int argc, const char* const* argv, FILE* err) {
  KvdbCreateOptions options;
  options.db = argv[2];
  options.metaSchema = true;
  for (int i = 3; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--sql92") {  // the one option without a value
      options.sql92 = true;
      // The loop steps by two, for a flag and its value. Stepping back one first makes the net
      // advance one: from 3 to 2, then to 4.
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(err, "kvdb: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    const std::string_view value = argv[i + 1];
    long long number = 0;
    bool ok = true;
    if (flag == "--schema") {
      options.schemaFile = std::string(value);
    } else if (flag == "--release") {
      ok = value == "9.0";
      options.release = 90;
    } else if (flag == "-area") {
      KvdbArea area;
      ok = parseArea(value, &area);
      // Repeated -area options add up, in the order given, which decides the area numbers. A
      // repeated -ai or -tl replaces the earlier one.
      options.areas.push_back(area);
    } else if (flag == "-ai") {
      // "N:EXTENTS": N after-image areas, the i-th with the i-th extent.
      KvdbArea ai;
      // parseArea leaves the count N in recordBits, and N must equal the number of extents:
      // "2:v,f512" passes, "3:v,v" does not.
      ok = parseArea(value, &ai) && ai.recordBits >= 1 && static_cast<size_t>(ai.recordBits) == ai.extents.size();
      options.aiExtents = ai.extents;
    } else if (flag == "-tl") {
      // The two-phase log's area: fixed extents only.
      KvdbArea tl;
      // The "0:" in front gives parseArea the form it expects; the resulting recordBits is not
      // used.
      ok = parseArea("0:" + std::string(value), &tl);
      options.tlExtents = tl.extents;
    } else if (flag == "-blocksize" || flag == "-biblocksize" || flag == "-cluster") {
      // The limit of 1073741824 keeps the value within int for the cast below.
      ok = parseNumber(value, &number) && number >= 0 && number <= (1 << 30);
      int& target = flag == "-blocksize" ? options.blockSize : flag == "-biblocksize" ? options.biBlockSize
                                                                                      : options.clusterKb;
      target = static_cast<int>(number);
    } else {
      std::fprintf(err, "kvdb: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(err, "kvdb: bad value for %s: %s\n", argv[i], argv[i + 1]);
      return 2;
    }
  }
  std::string error;
  if (kvdbCreate(options, &error) != 0) {
    std::fprintf(err, "kvdb: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int rollForward(int argc, const char* const* argv, FILE* out, FILE* err) {
  // kvdbMain calls this with at least four arguments, so the list holds one extent or more.
  std::vector<std::string> extents(argv + 3, argv + argc);
  std::vector<std::string> messages;
  const int status = kvdbRollForward(argv[2], extents, &messages);
  for (const std::string& message : messages) std::fprintf(status == 0 ? out : err, "%s\n", message.c_str());
  return status;
}

// Decisions for the transactions a crash left in doubt, by number.
int resolve(int argc, const char* const* argv, FILE* out, FILE* err) {
  std::vector<KvdbDecision> decisions;
  for (int i = 3; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    long long number = 0;
    // The test for a following argument comes before argv[i + 1] is read. The number must fit the
    // int32_t of KvdbDecision.
    if ((flag != "--commit" && flag != "--abort") || i + 1 >= argc || !parseNumber(argv[i + 1], &number) ||
        number < 1 || number > INT32_MAX) {
      std::fputs(kUsage, err);
      return 2;
    }
    decisions.push_back({static_cast<int32_t>(number), flag == "--commit"});
  }
  std::vector<std::string> messages;
  const int status = kvdbResolve(argv[2], decisions, &messages);
  // The messages are printed either way: to out as a report on success, to err on failure.
  for (const std::string& message : messages) std::fprintf(status == 0 ? out : err, "%s\n", message.c_str());
  return status;
}

// Areas, extents and the closing count go to out and problems to err, so the listing can be
// captured apart from them. One problem is enough for exit code 1.
int check(const char* db, FILE* out, FILE* err) {
  const KvdbCheckResult result = kvdbCheck(db);
  for (const AreaRecord& area : result.areas) {
    std::fprintf(out, "area %d \"%s\" type %d record bits %d\n", area.number, area.name.c_str(), area.type,
                 area.recordBits);
  }
  for (const ExtentRecord& extent : result.extents) {
    std::fprintf(out, "extent %d.%d %s %u KB %s\n", extent.area, extent.number,
                 (extent.flags & 0x20) != 0 ? "fixed" : "variable", extent.sizeKb, extent.path.c_str());
  }
  for (const std::string& problem : result.problems) std::fprintf(err, "%s\n", problem.c_str());
  std::fprintf(out, "%llu blocks checked, %zu problems\n", static_cast<unsigned long long>(result.blocksChecked),
               result.problems.size());
  return result.problems.empty() ? 0 : 1;
}

}  // namespace

// The argument count is tested before argv[1] is read in each branch. A known command with the
// wrong count falls through to the usage text and 2.
int kvdbMain(int argc, const char* const* argv, FILE* out, FILE* err) {
  if (argc >= 3 && std::strcmp(argv[1], "create") == 0) return create(argc, argv, err);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check(argv[2], out, err);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "show") == 0) {
    long long row = 0;
    // Row 0 means all rows to kvdbShow, so a typed 0 is refused here and does not silently list
    // the whole table.
    if (argc == 5 && (!parseNumber(argv[4], &row) || row < 1 || row > INT32_MAX)) {
      std::fputs(kUsage, err);
      return 2;
    }
    return kvdbShow(argv[2], argv[3], static_cast<long>(row), out, err);
  }
  if (argc >= 4 && std::strcmp(argv[1], "roll-forward") == 0) return rollForward(argc, argv, out, err);
  if (argc >= 3 && std::strcmp(argv[1], "resolve") == 0) return resolve(argc, argv, out, err);
  std::fputs(kUsage, err);
  return 2;
}
