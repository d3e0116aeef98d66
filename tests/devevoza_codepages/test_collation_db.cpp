// A database's code page and collation at connect: tables, collations by
// name or from its own weights, the first database's collation, old
// databases' collation indexes and dvzcoll.dat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"

namespace {

using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

// Connect records, filled by hand or from scripted database fields, go through the set-up calls,
// and the tests check the names, tables and collation left in them along with the messages issued.
// dblangSetDbCodepage leaves names and raw weights in a record, dblangDbInit turns such names and
// weights into conversion tables and a collation, and dblangLoadDvzcoll picks a collation by
// index. The session's collation, the first-database mark and the internal code page are shared
// state, so loops that vary them set them on each pass before the call.
class CollationDbTest : public cptest::CpSessionStateTest {
 protected:
  DbConnectRecord record(const std::string& codePage, const std::string& collation = "") {
    DbConnectRecord r;
    r.dbName = "sports";
    r.codePage = codePage;
    r.collationName = collation;
    return r;
  }
  // Raw weights as a connect record carries them: two 256-byte tables, equal here, then two kind
  // bytes, 514 in all. The sum wraps at 256, so with shift 1 byte 0x61 weighs 0x62 and 0xFF weighs
  // 0.
  static std::vector<uint8_t> collateData(uint8_t shift) {
    std::vector<uint8_t> data(2 * 256 + 2);
    for (size_t b = 0; b < 256; ++b) data[b] = data[256 + b] = static_cast<uint8_t>(b + shift);
    data[512] = kCollWeights;
    data[513] = 0;
    return data;
  }
};

TEST_F(CollationDbTest, DatabaseTablesAndCollationByName) {
  DbConnectRecord r = record("ibm850");
  ASSERT_EQ(dblangDbInit(&r), 0);
  EXPECT_EQ(cpTableKind(r.toInternal), kCpKindByteMap);
  EXPECT_EQ(cpTableKind(r.fromInternal), kCpKindByteMap);
  ASSERT_NE(r.chars, nullptr);
  EXPECT_STREQ(r.chars->name, "IBM850");
  EXPECT_STREQ(r.collation->name, "BASIC");
  EXPECT_STREQ(r.collation->codePage, "IBM850");
  EXPECT_EQ(messageNumbers(), Numbers{});

  DbConnectRecord defaults = record("");
  ASSERT_EQ(dblangDbInit(&defaults), 0);
  EXPECT_EQ(defaults.codePage, "ISO8859-1");
  EXPECT_EQ(defaults.collationName, "BASIC");

  // 1252 may not be used for database text; KOI8-R has no tables at all.
  for (const char* codePage : {"1252", "KOI8-R"}) {
    // Message numbers pile up until a reset; without it the second code page would show four
    // instead of two.
    dvzfake::reset();
    DbConnectRecord missing = record(codePage);
    EXPECT_EQ(dblangDbInit(&missing), -1) << codePage;
    EXPECT_EQ(messageNumbers(), (Numbers{kMsgDbNoCodePageTables, kMsgDbNoCodePageTablesFile})) << codePage;
  }
}

TEST_F(CollationDbTest, OwnWeightsGetDistinctNames) {
  // The order of the cases matters, because collations stay loaded between passes. Shift 1 differs
  // from the file's BASIC and becomes BASIC-1, shift 2 differs from both and gets one more suffix,
  // and the last case finds the first one's weights again.
  const struct {
    uint8_t shift;
    const char* name;
  } cases[] = {{1, "BASIC-1"}, {2, "BASIC-1-1"}, {1, "BASIC-1"}};
  for (const auto& c : cases) {
    DbConnectRecord r = record("ISO8859-1", "basic");
    r.collateData = collateData(c.shift);
    ASSERT_EQ(dblangDbInit(&r), 0) << c.name;
    EXPECT_STREQ(r.collation->name, c.name);
    EXPECT_EQ(r.collation->caseInsensitive['a'], 'a' + c.shift);
    EXPECT_TRUE(r.collateData.empty()) << "released after the set-up";
  }
}

TEST_F(CollationDbTest, FirstDatabasesCollationBecomesTheSessionsWhileMarked) {
  const CollationTable* session = nullptr;
  ASSERT_EQ(dblangLoadCollation("ISO8859-1", "BASIC", &session), 0);
  const struct {
    bool marked;
    const char* internal;
    const char* dbCodePage;
    bool adopted;
  } cases[] = {
      {true, "iso8859-1", "IBM850", true},
      {false, "iso8859-1", "IBM850", false},
      {true, "utf-8", "IBM850", false},  // a UTF-8 session keeps to UTF-8 collations
      {true, "utf-8", "UTF-8", true},
  };
  for (const auto& c : cases) {
    // An earlier pass may have replaced the session's collation and has cleared the mark, so both
    // are set afresh.
    dblangSessionCollation = session;
    dblangFirstDatabase = c.marked;
    drargsSet(StartupKey::CpInternal, c.internal);
    DbConnectRecord r = record(c.dbCodePage);
    ASSERT_EQ(dblangDbInit(&r), 0) << c.internal << " " << c.dbCodePage;
    // No case connects an ISO8859-1 database: its BASIC would be the pointer the session already
    // holds, and equality would prove nothing. With IBM850 or UTF-8 the two match only after an
    // adoption.
    EXPECT_EQ(dblangSessionCollation == r.collation, c.adopted) << c.internal << " " << c.dbCodePage;
    // The mark goes even when the collation is refused, as in the third case, so a second database
    // is not considered in its place.
    EXPECT_FALSE(dblangFirstDatabase);
  }
}

TEST_F(CollationDbTest, UnderAUtf8SessionTheCollationComparesThroughTheDatabasesCodePage) {
  drargsSet(StartupKey::CpInternal, "utf-8");
  DbConnectRecord r = record("ISO8859-1");
  ASSERT_EQ(dblangDbInit(&r), 0);
  // The collation refers to the very table the record holds; UTF-8 text is brought to ISO8859-1
  // through it before the weights are looked up.
  EXPECT_EQ(r.collation->conversion, r.fromInternal);
  // "é" in UTF-8 weighs as ISO8859-1's e acute: after e, before f.
  EXPECT_EQ(dblangCompare("\xC3\xA9", "e", 0, r.collation), 1);
  EXPECT_EQ(dblangCompare("\xC3\xA9", "f", 0, r.collation), -1);
}

TEST_F(CollationDbTest, OldDatabasesByCollationIndex) {
  // Index 3, the user-defined collation, has its own test. Index 4 is out of range but does not
  // fail the load: it issues a message and falls back to V6-BASIC.
  const struct {
    int index;
    const char* internal;
    const char* name;
    const char* codePage;
    Numbers messages;
  } cases[] = {
      {1, "iso8859-1", "V6-DANISH", "ISO8859-1", {}},   // derived through the byte map
      {2, "ibm850", "V6-SWEDISH", "UNDEFINED", {}},     // as filed
      {4, "iso8859-1", "V6-BASIC", "ISO8859-1", {kMsgCollBadIndex}},
  };
  for (const auto& c : cases) {
    dvzfake::reset();
    drargsSet(StartupKey::CpInternal, c.internal);
    DbConnectRecord r = record("");
    ASSERT_EQ(dblangLoadDvzcoll(c.index, &r), 0) << c.index;
    EXPECT_EQ(r.codePage, "IBM850");
    EXPECT_STREQ(r.collation->name, c.name);
    // The record names the database's code page, the collation the one its weights are filed or
    // derived for: IBM850 against ISO8859-1 in the first case.
    EXPECT_STREQ(r.collation->codePage, c.codePage);
    EXPECT_EQ(messageNumbers(), c.messages) << c.index;
  }
}

TEST_F(CollationDbTest, UserDefinedCollationFromDvzcoll) {
  dlcgen::DvzcollFile file;
  file.feIsZero = true;
  for (size_t b = 0; b < 256; ++b) file.caseInsensitive[b] = file.caseSensitive[b] = static_cast<uint8_t>(255 - b);
  file.caseInsensitive['x'] = 0xFE;
  kv::test::TempDir dir;
  const std::string path = dir.write("dvzcoll.dat", dlcgen::buildDvzcoll(file)).string();
  dvzfake::script_text("iniGetStartup:DVZCOLL", path);
  drargsSet(StartupKey::CpInternal, "ibm850");
  DbConnectRecord r = record("IBM850");
  ASSERT_EQ(dblangLoadDvzcoll(3, &r), 0);
  EXPECT_EQ(messageNumbers(), Numbers{});
  ASSERT_NE(dblangSessionCollation, nullptr);
  EXPECT_STREQ(dblangSessionCollation->name, "V6-USER-DEFINED");
  EXPECT_EQ(dblangSessionCollation->caseInsensitive['x'], 0);  // 0xFE stands for 0
  EXPECT_EQ(dblangSessionCollation->caseInsensitive['a'], 255 - 'a');
  // One load yields two collations. The database's keeps the file's case-insensitive weights but
  // takes the byte values as case-sensitive ones, with 0xFE again giving 0: 'a' weighs 97 there,
  // not the file's 255 - 97 = 158.
  EXPECT_STREQ(r.collation->name, "DB-V6-USER-DEFINED");
  EXPECT_EQ(r.collation->caseSensitive['a'], 'a');  // byte b weighs b
  EXPECT_EQ(r.collation->caseSensitive[0xFE], 0);
  EXPECT_EQ(r.collation->caseInsensitive['a'], 255 - 'a');
}

TEST_F(CollationDbTest, DamagedDvzcollFailsCleanly) {
  dlcgen::DvzcollFile sound;
  dlcgen::DvzcollFile version6 = sound;
  version6.version = 6;
  dlcgen::DvzcollFile pastTheEnd = sound;
  // The header claims 4000 bytes while the image is cut to 600, so a reader that went by the
  // length alone would start past the end of the file.
  pastTheEnd.headerLength = 4000;
  const struct {
    const char* name;
    std::string image;  // empty: no file
    Numbers messages;
  } cases[] = {
      {"missing", "", {kMsgCollFileNotOpened}},
      {"short header", dlcgen::buildDvzcoll(sound).substr(0, 4), {kMsgCollFileShort}},
      {"version 6", dlcgen::buildDvzcoll(version6), {kMsgCollFileVersion, kMsgCollFileVersionName}},
      {"header length past the file", dlcgen::buildDvzcoll(pastTheEnd).substr(0, 600), {kMsgCollFileShort}},
  };
  kv::test::TempDir dir;
  for (const auto& c : cases) {
    dvzfake::reset();
    const std::string path = (dir.path() / "dvzcoll.dat").string();
    if (c.image.empty())
      std::filesystem::remove(path);
    else
      dir.write("dvzcoll.dat", c.image);
    dvzfake::script_text("iniGetStartup:DVZCOLL", path);
    DbConnectRecord r = record("IBM850");
    EXPECT_EQ(dblangLoadDvzcoll(3, &r), -1) << c.name;
    EXPECT_EQ(r.collation, nullptr) << c.name;
    EXPECT_EQ(messageNumbers(), c.messages) << c.name;
    // The file has to be closed on the error paths too, also when the failure comes after a good
    // open.
    EXPECT_EQ(dir.open_descriptors(), 0) << c.name;
  }
}

TEST_F(CollationDbTest, TempTableDatabaseTakesTheSessionsCollation) {
  const CollationTable* session = nullptr;
  ASSERT_EQ(dblangLoadCollation("ISO8859-1", "BASIC", &session), 0);
  dblangSessionCollation = session;
  DbConnectRecord r = record("");
  ASSERT_EQ(dblangTempDbInit(&r), 0);
  EXPECT_EQ(r.collation, session);
  EXPECT_EQ(r.collationName, "BASIC");
  EXPECT_EQ(r.toInternal, nullptr);
  drargsSet(StartupKey::CpColl, "klingon");
  // The session's collation is still set, yet a collation named at startup comes first, and
  // failing to find it fails the set-up instead of falling back.
  EXPECT_EQ(dblangTempDbInit(&r), -1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCollNone});
}

}  // namespace

namespace {

// Stored values as the record format keeps them: a length prefix (230 and
// a 16-bit length from 230 bytes on), or 253 for the unknown value.
std::string stored(const std::string& bytes) {
  if (bytes.size() < 230) return static_cast<char>(bytes.size()) + bytes;
  // The 16-bit length goes high byte first: 256 weights are stored behind the bytes 230, 1 and 0.
  return std::string{static_cast<char>(230), static_cast<char>(bytes.size() >> 8),
                     static_cast<char>(bytes.size() & 0xFF)} +
         bytes;
}
const std::string kUnknown = "\xFD";

// The scripted answers are integers, so a value travels as the address of its bytes. The string
// has to stay alive, unmoved and unchanged until the reader has run; a short one may keep its
// bytes inside the string object itself.
int64_t at(const std::string& value) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(value.data())); }

// Scripts the _Db record's fields as the reader asks for them: code page,
// collation name, _Db-collate, then its elements 1, 2, 5 and 6 to 10.
struct DbRecord {
  std::string codePage, collation, collate = "\xFA", ci = kUnknown, cs = kUnknown, kinds = kUnknown;
  std::vector<std::string> later = std::vector<std::string>(5, kUnknown);
  bool withCollate = true;

  void script() const {
    dvzfake::script("recFieldFind", at(codePage), 1);
    dvzfake::script("recFieldFind", at(collation), 1);
    dvzfake::script("recFieldFind", withCollate ? at(collate) : 0, 1);
    for (const std::string* e : {&ci, &cs, &kinds}) dvzfake::script("recArrayElementFind", at(*e), 1);
    for (const std::string& e : later) dvzfake::script("recArrayElementFind", at(e), 1);
  }
};

TEST_F(CollationDbTest, DatabaseNamesFromTheDbRecord) {
  const uint8_t image[1] = {};
  std::string weights(256, '\0');
  for (size_t b = 0; b < 256; ++b) weights[b] = static_cast<char>(b);
  // An unknown code page becomes ISO8859-1, but an unknown collation stays empty, which
  // dblangDbInit later takes as BASIC. Collation names keep the case they were stored in. Own
  // weights come to 256 + 256 + 2 = 514 bytes.
  const struct {
    const char* name;
    DbRecord db;
    int result;
    const char* codePage;
    const char* collation;
    size_t collateBytes;
    Numbers messages;
  } cases[] = {
      {"old name mapped", {stored("ISO-Latin-1"), stored("Basic")}, 0, "ISO8859-1", "Basic", 0, {}},
      {"850", {stored("codepage 850"), kUnknown}, 0, "IBM850", "", 0, {}},
      {"no code page", {kUnknown, stored("BASIC")}, 0, "ISO8859-1", "BASIC", 0, {}},
      {"own weights",
       {stored("ISO8859-1"), stored("BASIC"), "\xFA", stored(weights), stored(weights), stored(std::string("\x01\x00", 2))},
       0, "ISO8859-1", "BASIC", 514, {}},
  };
  for (const auto& c : cases) {
    dvzfake::reset();
    c.db.script();
    DbConnectRecord r = record("");
    EXPECT_EQ(dblangSetDbCodepage(kDbKindNamed8000, image, 0, &r), c.result) << c.name;
    EXPECT_EQ(r.codePage, c.codePage) << c.name;
    EXPECT_EQ(r.collationName, c.collation) << c.name;
    EXPECT_EQ(r.collateData.size(), c.collateBytes) << c.name;
    EXPECT_EQ(messageNumbers(), c.messages) << c.name;
  }
}

TEST_F(CollationDbTest, UnexpectedCollateDataFailsTheConnect) {
  const uint8_t image[1] = {};
  DbRecord db{stored("ISO8859-1"), stored("BASIC")};
  db.later[0] = stored("x");  // element 6 holds a value
  db.script();
  DbConnectRecord r = record("");
  EXPECT_EQ(dblangSetDbCodepage(kDbKindNamed512, image, 0, &r), -1);
  const auto shown = dvzfake::calls_of("msgt");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(std::get<std::string>(shown[0].args[0]), kDbCollateUnexpectedText);
}

TEST_F(CollationDbTest, CodePageGivenForANewerDatabaseIsDropped) {
  const uint8_t image[1] = {};
  DbRecord db{stored("IBM850"), stored("BASIC")};
  db.withCollate = false;
  db.script();
  DbConnectRecord r = record("");
  r.options["-cpdb"] = "1252";
  ASSERT_EQ(dblangSetDbCodepage(kDbKindNamed4000, image, 0, &r), 0);
  // The message does not stop the connect: the call succeeds, and the record's IBM850 wins over
  // the given 1252.
  EXPECT_EQ(messageNumbers(), Numbers{kMsgDbCodePageGiven});
  EXPECT_EQ(r.codePage, "IBM850");
  // An older database keeps -cpdb and takes its collation from the index.
  DbConnectRecord old = record("");
  old.options["-cpdb"] = "1252";
  // For this kind the names come from the option and the index alone, so a null image will do;
  // index 2 is the Swedish collation.
  ASSERT_EQ(dblangSetDbCodepage(256, nullptr, 2, &old), 0);
  EXPECT_EQ(old.codePage, "1252");
  EXPECT_EQ(old.collationName, "V6-Swedish");
}

}  // namespace
