// The startup-parameter parser: option words into the session's parameter
// record and the database connection records, with the numbered message of
// every refusal; the parameter table the lookup searches by halves.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devevoza/esql/esql.h"
#include "devevoza/support/runtime_context.h"
#include "startup_args_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace startup_args_test;

std::string option(const char* name) {
  auto it = first().options.find(name);
  return it == first().options.end() ? "<none>" : it->second;
}

// One parser run: the words and flags go in, and the result and the complete list of message
// numbers must come out. A row with an empty list therefore also proves that no numbered message
// was raised.
struct Case {
  std::vector<std::string> words;
  int flags;
  int result;
  std::vector<int> messages;
  std::function<void()> check;  // what the record holds afterwards
};

// Each row starts from reset records, so its outcome does not depend on the rows before it. The
// trace names words and flags, because a failure inside the loop would otherwise not tell which
// row it came from.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.words) + "flags " + std::to_string(c.flags));
    resetAll();
    EXPECT_EQ(parse(c.words, c.flags), c.result);
    EXPECT_EQ(messages(), c.messages);
    // A row that gives nullptr has an empty function here, and calling that would throw.
    if (c.check) c.check();
  }
}

TEST_F(StartupArgs, ParsesWordsIntoTheRecords) {
  // In these rows a result of 0 does not mean silence: an adjusted or skipped parameter may leave
  // a message and the parse still succeeds, while 1 is a refusal. What was stored before a refusal
  // stays in the record, which is why some refused rows have a check too.
  runCases({
      {{"-1RO", "-db", "x"}, 0, 0, {}, [] {
         // Single-letter parameters can share one dash: -1RO sets both fields from one word, and
         // -db still finds its value in the next word.
         EXPECT_TRUE(first().singleUser);
         EXPECT_TRUE(first().readOnly);
         EXPECT_EQ(first().dbName, "x");
       }},
      {{"-db", "-x"}, 0, 1, {1403}, nullptr},
      {{"sports.db", "-ld", "s"}, 0, 0, {}, [] {
         // A bare word is taken as the database name. The ending .db is dropped from dbName but
         // stays in fullName, so sports.db gives "sports" and "sports.db".
         EXPECT_EQ(first().dbName, "sports");
         EXPECT_EQ(first().fullName, "sports.db");
         EXPECT_EQ(first().logicalName, "s");
       }},
      {{"a", "b"}, 0, 1, {301}, [] { EXPECT_EQ(first().dbName, "a"); }},
      {{"-db", "a", "-db", "b"}, 0, 0, {}, [] {
         // A repeated -db opens a second record linked behind the first, whereas a second bare
         // word, as in the row above, is refused with 301 and leaves the first name in place.
         EXPECT_EQ(first().dbName, "a");
         ASSERT_NE(first().next, nullptr);
         EXPECT_EQ(first().next->dbName, "b");
       }},
      {{"-S", "5000", "-1"}, 0, 0, {}, [] { EXPECT_FALSE(first().singleUser); }},
      {{"-1", "-S", "5000"}, 0, 0, {}, [] { EXPECT_FALSE(first().singleUser); }},
      {{"-dt", "odbc", "-DirectConnect"}, 0, 0, {}, [] {
         // Without a -S word the direct connection brings its own service name and marks the
         // record as remote.
         EXPECT_EQ(first().serviceName, "4444");
         EXPECT_TRUE(first().remote);
       }},
      {{"-foo"}, 0, 1, {301}, nullptr},
      // The words behind -Wa are the application's and are not read.
      {{"-s", "12", "-Wa", "-foo", "bare", "words"}, 0, 0, {}, [] {
         // -foo alone is refused with 301 in the row above, so the clean result shows that reading
         // stopped at -Wa. The empty database name shows the same for the bare words.
         EXPECT_EQ(drargs().tempStackKb, 12);
         EXPECT_EQ(first().dbName, "");
       }},
      {{"-Wa"}, 0, 0, {}, nullptr},
      {{"-db", "x", "-Wa", "-db", "y"}, kParseRestricted, 0, {}, [] { EXPECT_EQ(first().next, nullptr); }},
      {{std::string(301, 'x')}, 0, 1, {5901}, nullptr},
      {{"-", "", "-s", "12"}, 0, 0, {}, [] { EXPECT_EQ(drargs().tempStackKb, 12); }},
      {{"-s", "4"}, 0, 0, {}, [] { EXPECT_EQ(drargs().tempStackKb, 9); }},
      {{"-h", "300", "-D", "2"}, 0, 0, {}, [] {
         // Values outside the range are moved to its nearest limit without a message: 300 becomes
         // 240, 2 becomes 5, and in the row above -s 4 becomes 9.
         EXPECT_EQ(drargs().databases, 240);
         EXPECT_EQ(drargs().procDirectory, 5);
       }},
      // Numeric values: decimal or hexadecimal, never wrapped.
      {{"-B", "0"}, 0, 1, {1404}, nullptr},
      {{"-B", "00"}, 0, 1, {1404}, nullptr},
      {{"-B", "abc"}, 0, 1, {5049}, nullptr},
      {{"-B", "4294967296"}, 0, 1, {5049}, nullptr},
      {{"-B", "2147483648"}, 0, 1, {5049}, nullptr},
      {{"-B", "0x10"}, 0, 0, {}, [] { EXPECT_EQ(option("-B"), "16"); }},
      {{"-B", "125000001"}, 0, 1, {3659}, nullptr},
      {{"-G", "0"}, 0, 0, {}, [] { EXPECT_EQ(option("-G"), "0"); }},
      // The name longer than 16 characters is cut; the rest is -e.
      {{"-SQLTempStorePageSize", "5"}, 0, 1, {1403}, [] {
         // The first 16 characters, -SQLTempStorePag, select the parameter, which takes the 5 and
         // is stored under its full name. The leftover letters are then read as -e, which finds no
         // word left for its value, hence 1403 after a successful store.
         EXPECT_EQ(drargs().others.at("-SQLTempStorePageSize"), "5");
       }},
      {{"-SQLTempStorePag", "5"}, 0, 0, {}, nullptr},
      // Too short for its own name: read as -S, -Q, -L, ...
      {{"-SQLTempStore", "5"}, 0, 1, {1403}, [] { EXPECT_EQ(first().serviceName, "5"); }},
      // Repeated database parameters: the first or the last wins.
      {{"-B", "10", "-B", "20"}, kParseKeepExisting, 0, {}, [] { EXPECT_EQ(option("-B"), "10"); }},
      {{"-B", "10", "-B", "20"}, 0, 0, {}, [] { EXPECT_EQ(option("-B"), "20"); }},
      {{"-H", "a", "-H", "b"}, kParseKeepExisting, 0, {}, [] { EXPECT_EQ(first().hostName, "a"); }},
      // The logical name -db derives may be replaced, one given may not, and
      // one that repeats the database name is not taken.
      {{"-db", "d/sports", "-ld", "s"}, kParseKeepExisting, 0, {}, [] { EXPECT_EQ(first().logicalName, "s"); }},
      {{"-ld", "s", "-db", "x", "-ld", "t"}, kParseKeepExisting, 0, {}, [] { EXPECT_EQ(first().logicalName, "s"); }},
      {{"-db", "Sports.db", "-ld", "SPORTS.DB"}, kParseKeepExisting, 0, {}, [] {
         // -db has already derived "Sports" by dropping .db. SPORTS.DB equals the full database
         // name when case is ignored, so the derived name stays. Without the keep flag, as in the
         // next row, such a repeat does replace it.
         EXPECT_EQ(first().logicalName, "Sports");
       }},
      {{"-db", "Sports", "-ld", "SPORTS"}, 0, 0, {}, [] { EXPECT_EQ(first().logicalName, "SPORTS"); }},
      // Restricted: a session parameter is skipped with its value.
      {{"-s", "4", "-db", "x"}, kParseRestricted, 0, {1402}, [] {
         // The temporary stack keeps its default of 40. The 4 has to be skipped along with -s, or
         // it would be read as a bare word and taken for a database name.
         EXPECT_EQ(drargs().tempStackKb, 40);
         EXPECT_EQ(first().dbName, "x");
       }},
      {{"-SV"}, 0, 1, {1610}, nullptr},
      {{"-v", "x", "-s", "12"}, 0, 0, {1610}, [] { EXPECT_EQ(drargs().tempStackKb, 12); }},
      {{"-C", "word", "-s", "12"}, 0, 0, {1610}, [] { EXPECT_EQ(drargs().tempStackKb, 12); }},
      {{"-QA", "word"}, 0, 1, {3656}, nullptr},
      {{"-basekey", "INI", "-e", "3"}, 0, 0, {}, [] { EXPECT_TRUE(drargs().others.empty()); }},
      // Rules of single parameters.
      {{"-bithold", "2"}, 0, 0, {}, [] {
         // The 2 is raised to 3 and the parse goes on. This notice is issued as two plain texts,
         // so the list of numbered messages stays empty.
         EXPECT_EQ(option("-bithold"), "3");
         EXPECT_EQ(texts(), (std::vector<std::string>{"%BBefore Image Threshold must be at least 3MB.",
                                                      "%BResetting Before Image Threshold to 3MB."}));
       }},
      {{"-biblocksize", "0", "-aiblocksize", "17"}, 0, 0, {}, [] {
         // Block sizes are given in kilobytes and stored in bytes: 8 becomes 8192 in the next row.
         // Here 0 ends as 4096, and 17 ends as 16 times 1024, which is 16384.
         EXPECT_EQ(option("-biblocksize"), "4096");
         EXPECT_EQ(option("-aiblocksize"), "16384");
       }},
      {{"-biblocksize", "8"}, 0, 0, {}, [] { EXPECT_EQ(option("-biblocksize"), "8192"); }},
      {{"-blocksize", "500"}, 0, 0, {5991}, [] { EXPECT_EQ(option("-blocksize"), "4096"); }},
      {{"-blocksize", "9000"}, 0, 0, {5992}, [] { EXPECT_EQ(option("-blocksize"), "8192"); }},
      {{"-blocksize", "3000"}, 0, 0, {5993}, [] { EXPECT_EQ(option("-blocksize"), "2048"); }},
      {{"-blocksize", "4096"}, 0, 0, {}, [] { EXPECT_EQ(option("-blocksize"), "4096"); }},
      {{"-evtlevel", "loud"}, 0, 1, {5994}, nullptr},
      {{"-evtlevel", "BRIEF"}, 0, 0, {}, [] { EXPECT_EQ(drargs().eventLevel, "BRIEF"); }},
      {{"-opaque", "2"}, 0, 1, {}, [] {
         // The refusal has a text but no number, so only the result and this text show it; the
         // expected number list is empty.
         EXPECT_EQ(texts(), std::vector<std::string>{"Invalid argument given to -opaque, use 0 (off) or 1 (on)"});
       }},
      {{"-lbimod", "2"}, 0, 0, {}, [] { EXPECT_EQ(drargs().lbiMode, 2); }},
      {{"-Bt", "5"}, 0, 0, {5160}, [] { EXPECT_EQ(drargs().tempTableBuffers, 10); }},
      {{"-inp", "32001"}, 0, 1, {1701}, nullptr},
      {{"-E"}, 0, 0, {}, [] {
         // -E exchanges the two separators: the period groups thousands and the comma marks
         // decimals.
         EXPECT_EQ(drargs().thousandsSep, '.');
         EXPECT_EQ(drargs().decimalPoint, ',');
       }},
      {{"-T", "c:\\tmp\\x"}, 0, 0, {}, [] { EXPECT_EQ(drargs().tempDir, "c:/tmp/x"); }},
      {{"-T", std::string(247, 'd')}, 0, 1, {296}, nullptr},
      {{"-servergroup", "\"g\""}, 0, 1, {}, [] { EXPECT_EQ(texts().size(), 1u); }},
      // -properties is a database parameter; the server group reads its file there.
      {{"-properties", "my.properties", "-servergroup", "g"}, 0, 1, {}, [] {
         // The server group is refused with one text line, whose third argument is the file name.
         // Finding my.properties there proves that the value stored by the earlier parameter was
         // used.
         auto lines = dvzfake::calls_of("msgt");
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(std::get<std::string>(lines[0].args.at(2)), "my.properties");
       }},
      {{"-proxyhost", "\"h\""}, 0, 0, {}, [] { EXPECT_EQ(drargs().others.at("-proxyhost"), "h"); }},
      {{"-clientlog", "log  "}, 0, 0, {}, [] { EXPECT_EQ(drargs().clientLog, "log"); }},
      {{"-db", "x", "-trig", "lib/trig.pl"}, 0, 0, {}, [] {
         // The ending decides whether the name is a library: .pl sets the flag, while trig.plx in
         // the next row does not, so a mere occurrence of .pl is not enough.
         EXPECT_EQ(first().triggers, "lib/trig.pl");
         EXPECT_TRUE(first().triggersLibrary);
       }},
      {{"-db", "x", "-trig", "trig.plx"}, 0, 0, {}, [] { EXPECT_FALSE(first().triggersLibrary); }},
      {{"-k", "kw.txt"}, 0, 0, {}, [] {
         // The keyword file is handed to the loader during the parse itself, exactly once and
         // under the name given.
         auto calls = dvzfake::calls_of("kwLoadKeywordFile");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(std::get<std::string>(calls[0].args.at(0)), "kw.txt");
       }},
      {{"-cpcoll", "Swedish"}, 0, 0, {}, [] {
         // A collation named at startup takes precedence, so the first connected database must no
         // longer set it.
         EXPECT_EQ(drargsText(StartupKey::CpColl), "Swedish");
         EXPECT_FALSE(drargs().firstDbSetsCollation);
       }},
      // Server counts are the described database's, -Mi its record's.
      {{"-db", "x", "-Ma", "3", "-Mn", "2", "-Mi", "4"}, 0, 0, {}, [] {
         EXPECT_EQ(option("-Ma"), "3");
         EXPECT_EQ(option("-Mn"), "2");
         EXPECT_EQ(first().minClientsPerServer, 4);
       }},
  });
}

// The embedded-SQL mode word takes the two bits only while the layer runs
// the session.
TEST_F(StartupArgs, EsqlModeBitsNeedTheEmbeddedLayer) {
  struct ModeCase {
    uint32_t before;
    const char* word;
    uint32_t after;
  };
  // The first two rows add one bit to the started bit and keep the latter. In the last row the
  // layer is not started: the word is still accepted with result 0, but the mode stays 0.
  const ModeCase cases[] = {
      {kEsqlModeStarted, "-esqllog", kEsqlModeStarted | kEsqlModeLog},
      {kEsqlModeStarted, "-esqlnopad", kEsqlModeStarted | kEsqlModeNoPad},
      {0, "-esqllog", 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.word);
    // The mode is global state outside the parameter record, so each row has to set its own
    // starting value.
    esqlModeWord = c.before;
    EXPECT_EQ(parse({c.word}), 0);
    EXPECT_EQ(esqlModeWord.load(), c.after);
  }
  // Leaves the mode as not started, so that tests running later do not inherit the bits of the
  // last row.
  esqlModeWord = 0;
}

TEST_F(StartupArgs, TheKeywordListEndsTheSession) {
  struct Ended {};
  // The scripted action throws in order to leave the parser where the session would end. If the
  // fake simply returned, the parser could go on to read -s 20.
  dvzfake::script_action("drexit", [] { throw Ended{}; });
  EXPECT_THROW(parse({"-zgenkwlist", "-s", "20"}), Ended);
  // The order counts: the list must be generated before the exit is called.
  EXPECT_EQ(dvzfake::call_names(), (std::vector<std::string>{"kwListGenerate", "drexit"}));
  auto exits = dvzfake::calls_of("drexit");
  EXPECT_EQ(std::get<int64_t>(exits.at(0).args.at(0)), 0);
  EXPECT_EQ(std::get<int64_t>(exits.at(0).args.at(1)), 0);
  // The default of 40 is still there, so the words behind -zgenkwlist were not read.
  EXPECT_EQ(drargs().tempStackKb, 40);
}

TEST_F(StartupArgs, ThePasswordWordIsBlankedAfterUse) {
  // The words are built here and passed directly, because the test must look at the same memory
  // after the parse.
  Words w({"-U", "u", "-P", "secret"});
  ASSERT_EQ(drargsParse(w.vector.data(), kParseFromText), 0);
  EXPECT_EQ(first().password, "secret");
  // The word is overwritten in place with as many blanks as it had characters, six for "secret".
  // The record still holds the password above, so it must keep its own copy and not point into the
  // words.
  EXPECT_STREQ(w.vector[3], "      ");
}

TEST_F(StartupArgs, TheFirstWordIsTheProgramNameUnlessFlagged) {
  Words w({"prog", "-s", "20"});
  // With flags 0 the first word is passed over. If "prog" were read as a parameter word, it would
  // be a bare word and become the database name, which the last expectation excludes.
  ASSERT_EQ(drargsParse(w.vector.data(), 0), 0);
  EXPECT_EQ(drargs().tempStackKb, 20);
  EXPECT_TRUE(first().dbName.empty());
}

TEST_F(StartupArgs, CheckValidatesWhatTheParserAccepted) {
  struct CheckCase {
    std::vector<std::string> words;
    int flags;
    int result;
    std::vector<int> messages;
  };
  // The parser accepts all these words; only the later check refuses some of them. 350 passes for
  // -Mm while 300 and 32601 lie outside its range. A date order needs each of d, m and y once: dmm
  // repeats a letter and mdyy has one too many.
  const CheckCase cases[] = {
      {{"-Mm", "300"}, 0, 1, {1109}},
      {{"-Mm", "32601"}, 0, 1, {1109}},
      {{"-Mm", "350"}, 0, 0, {}},
      {{"-d", "ymd"}, 0, 0, {}},
      {{"-d", "dmm"}, 0, 1, {299}},
      {{"-d", "mdyy"}, 0, 1, {299}},
      {{"-Mr", "87"}, 0, 1, {1108}},
      {{"-s", "20"}, kCheckNeedDatabase, 1, {940}},
      {{"x", "-Gw"}, 0, 1, {3663}},
      // Last: the quote mode sets the SQL word checked below.
      {{"x", "-Q2"}, kCheckNeedDatabase, 0, {}},
  };
  for (const CheckCase& c : cases) {
    // Indexes two words directly, so each row of this table must have at least two.
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    // Messages, session parameters and connection records are cleared one by one, so that a
    // refused row leaves nothing behind for the next.
    dvzfake::reset();
    drargsReset();
    dbctxReset();
    ASSERT_EQ(parse(c.words), 0);
    EXPECT_EQ(drargsCheck(c.flags), c.result);
    EXPECT_EQ(messages(), c.messages);
  }
  // Reads what the last row left, since nothing is reset after the loop. A row added behind -Q2
  // would clear or change the value expected here.
  EXPECT_EQ(drargs().sqlWord, 15);
}

// Parameters that name no database leave no record behind, unless the
// record has a logical name, the caller keeps it, or the session is a
// gateway (which a broker may be).
TEST_F(StartupArgs, CheckDropsTheRecordWithoutADatabase) {
  struct DropCase {
    std::vector<std::string> words;
    uint8_t sessionMode;
    int flags;
    bool kept;
  };
  // The first two rows differ only in the logical name, the first and third only in the keep flag.
  // In the fourth, -Gw in a broker session is enough to keep a record that has neither a database
  // nor a logical name.
  const DropCase cases[] = {
      {{"-s", "20"}, 4, 0, false},
      {{"-ld", "l"}, 4, 0, true},
      {{"-s", "20"}, 4, kCheckKeepEmpty, true},
      {{"-Gw"}, kDbKindBroker, 0, true},
      {{"-db", "x"}, 4, 0, true},
  };
  RuntimeContext* saved = rtContext;
  for (const DropCase& c : cases) {
    SCOPED_TRACE(label(c.words));
    resetAll();
    RuntimeContext context{};
    uint8_t mode = c.sessionMode;
    // The context holds a pointer to the mode and not the mode itself, so the local variable has
    // to live as long as the context is in use.
    context.sessionMode = &mode;
    rtContext = &context;
    ASSERT_EQ(parse(c.words), 0);
    EXPECT_EQ(drargsCheck(c.flags), 0);
    // Both ways to the record are checked: when it is dropped, the current-record pointer must be
    // cleared as well, or it would refer to a record that no longer exists.
    EXPECT_EQ(dbctxFirst() != nullptr, c.kept);
    EXPECT_EQ(dbctxCurrent() != nullptr, c.kept);
    rtContext = saved;
  }
}

// Separators the number format refuses fall back to "," and ".".
TEST_F(StartupArgs, CheckHandsTheSeparatorsToTheNumberFormat) {
  // The number is what the faked numFormatSet returns: 1 takes the separators, 0 refuses them.
  for (int accepted : {1, 0}) {
    SCOPED_TRACE(accepted);
    resetAll();
    dvzfake::script("numFormatSet", accepted);
    ASSERT_EQ(parse({"-db", "x", "-E"}), 0);
    EXPECT_EQ(drargsCheck(0), 0);
    // The plain check must not touch the number format; only the call with kCheckNumberFormat
    // hands the separators over, thousands first and decimal point second.
    EXPECT_TRUE(dvzfake::calls_of("numFormatSet").empty());
    EXPECT_EQ(drargsCheck(kCheckNumberFormat), 0);
    auto calls = dvzfake::calls_of("numFormatSet");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<std::string>(calls[0].args.at(0)), ".");
    EXPECT_EQ(std::get<std::string>(calls[0].args.at(1)), ",");
    // Accepted, the pair from -E stays. Refused, the check writes the fallback back into the
    // record, so the parameters and the number format do not disagree.
    EXPECT_EQ(drargs().thousandsSep, accepted ? '.' : ',');
    EXPECT_EQ(drargs().decimalPoint, accepted ? ',' : '.');
  }
}

TEST_F(StartupArgs, ParameterFilesNestQuoteAndComment) {
  namespace fs = std::filesystem;
  // The process number in the directory name keeps test programs running at the same time out of
  // each other's files.
  fs::path dir = fs::temp_directory_path() / ("startup_args_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "inner.pf") << "-h 12\n";
  // One file covers the reading rules: a comment line, quotes that keep the blank in "my db", a
  // tilde that makes the next quote an ordinary character, a comment behind a value, and a last
  // line without a line end.
  std::ofstream(dir / "outer.pf") << "# the test database\n"
                                  << "-db \"my db\" -ld a~\"b\n"
                                  << "-pf " << (dir / "inner.pf").string() << " # nested\n"
                                  << "-s 30";
  // The length is given because the text contains a zero byte; without it the string would end
  // after five of the nine bytes.
  std::ofstream(dir / "binary.pf") << std::string("\x01\x02\xff-\x7f\x00zz\n", 9);
  EXPECT_EQ(parse({"-pf", (dir / "outer.pf").string()}), 0);
  EXPECT_EQ(first().dbName, "my db");
  EXPECT_EQ(first().logicalName, "a\"b");
  // The record names the outer file although inner.pf was read after it, so a nested file does not
  // replace the name.
  EXPECT_EQ(first().paramFile, (dir / "outer.pf").string());
  EXPECT_EQ(drargs().databases, 12);
  // -s follows the nested -pf, so 30 shows that the outer file is read on once the inner one is
  // finished.
  EXPECT_EQ(drargs().tempStackKb, 30);
  EXPECT_EQ(messages(), std::vector<int>{});

  dvzfake::reset();
  dbctxReset();
  // x already names the database, so the odd bytes of the file end in 301, the same number a
  // second bare word gets.
  EXPECT_EQ(parse({"-db", "x", "-pf", (dir / "binary.pf").string()}), 1);
  EXPECT_EQ(messages(), std::vector<int>{301});

  dvzfake::reset();
  std::string missing = (dir / "missing.pf").string();
  EXPECT_EQ(parse({"-pf", missing}), 1);
  auto calls = dvzfake::calls_of("msgn");
  ASSERT_EQ(calls.size(), 1u);
  // The message has the number first and the missing path second, which lets the user see which
  // file was meant.
  EXPECT_EQ(std::get<int64_t>(calls[0].args.at(0)), 1247);
  EXPECT_EQ(std::get<std::string>(calls[0].args.at(1)), missing);
  fs::remove_all(dir);
}

// A -pf file that names itself, two that name each other (by another
// spelling of the path too) and a chain deeper than the limit are refused
// with a message naming the file, instead of recursing without end; a file
// read twice one after the other is no loop.
TEST_F(StartupArgs, ParameterFilesThatLoopOrNestTooDeepAreRefused) {
  namespace fs = std::filesystem;
  kv::test::TempDir dir;
  auto pf = [&](const std::string& name) { return (dir.path() / name).string(); };
  dir.write("self.pf", "-s 11 -pf " + pf("self.pf") + "\n");
  dir.write("a.pf", "-pf " + pf("b.pf") + "\n");
  // The extra "." makes the path differ as text from the one the test passes in, so the loop is
  // found only if both spellings are recognised as the same file.
  dir.write("b.pf", "-pf " + (dir.path() / "." / "a.pf").string() + "\n");
  dir.write("leaf.pf", "-h 7\n");
  dir.write("twice.pf", "-pf " + pf("leaf.pf") + "\n-pf " + pf("leaf.pf") + "\n");
  const size_t deepest = kParamFileDepthMax;
  // The loop includes the limit itself, so with a limit of 16 the files deep0 to deep16 form a
  // chain of 17, one too many. Each names the next one, and only the last holds an ordinary
  // parameter.
  for (size_t i = 0; i <= deepest; ++i)
    dir.write("deep" + std::to_string(i) + ".pf",
              i == deepest ? std::string("-h 9\n") : "-pf " + pf("deep" + std::to_string(i + 1) + ".pf") + "\n");
  dir.write("fits.pf", "-pf " + pf("deep2.pf") + "\n");  // with deep2 to deep16: 16 files
  struct Case {
    const char* file;
    int result;
    const char* refused;  // the file the message names, null for none
    const char* says;
  };
  // The deep chain is refused at its 17th file, so the message names deep16.pf and not the file
  // the parse began with. The expected names here and in fits.pf depend on the limit being 16.
  const Case cases[] = {
      {"self.pf", 1, "self.pf", "already being read"},
      {"a.pf", 1, "a.pf", "already being read"},
      {"deep0.pf", 1, "deep16.pf", "would nest more than"},
      {"fits.pf", 0, nullptr, ""},
      {"twice.pf", 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    resetAll();
    EXPECT_EQ(parse({"-pf", pf(c.file)}), c.result);
    // These refusals come as text lines through msgt, so the list of numbered messages is empty
    // for accepted and refused files alike.
    EXPECT_EQ(messages(), std::vector<int>{});
    auto lines = dvzfake::calls_of("msgt");
    if (!c.refused) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(std::get<std::string>(lines[0].args.at(0)).find(c.says), std::string::npos);
    // Only the last part of the path is compared, because the message may carry the spelling with
    // the extra "." in it.
    EXPECT_EQ(fs::path(std::get<std::string>(lines[0].args.at(1))).filename(), c.refused);
  }
  // The chain is empty again after a refusal: the same file parses later.
  resetAll();
  EXPECT_EQ(parse({"-pf", pf("leaf.pf")}), 0);
  EXPECT_EQ(drargs().databases, 7);
}

TEST_F(StartupArgs, TheEmbeddedSessionRecordsTheConnectionTextWithoutThePassword) {
  RuntimeContext context{};
  uint8_t mode = 4;
  context.sessionMode = &mode;
  RuntimeContext* saved = rtContext;
  rtContext = &context;
  // Long enough to show that the recorded text is not shortened, yet below the 301 characters that
  // the parser refuses as too long a word.
  std::string longHost(290, 'h');
  int result = parse({"-db", "x", "-H", longHost, "-S", "5000", "-U", "u", "-P", "secret", "-s", "20"});
  // Restored before the assertion, because a failed ASSERT leaves the function and the global
  // would then point at a local that is gone.
  rtContext = saved;
  ASSERT_EQ(result, 0);
  // The connection words are joined with commas in the order given. -P stays without its value,
  // and -s is left out because it belongs to the session and not to the connection.
  EXPECT_EQ(first().connText, "-db x,-H " + longHost + ",-S 5000,-U u,-P");
  EXPECT_EQ(first().connText.find("secret"), std::string::npos);
}

TEST_F(StartupArgs, ThePrescanSavesWhatTheSettingsSourceNeeds) {
  Words w({"prog", "-ininame", "myapp", "-basekey", "INI", "-zdlc", "/opt/d", "-s", "4"});
  // Success is 1 and failure 0 here, the reverse of the parser's results.
  EXPECT_EQ(drargsPrescan(w.vector.data()), 1);
  EXPECT_STREQ(drGetIniName(), "myapp");
  EXPECT_STREQ(drGetBaseKey(), "INI");
  EXPECT_EQ(drargs().zdlc, "/opt/d");
  // The prescan passes over -s: a full parse would have raised the 4 to 9, but the default of 40
  // is untouched.
  EXPECT_EQ(drargs().tempStackKb, 40);

  drargsReset();
  EXPECT_EQ(drGetBaseKey(), nullptr);
  Words missing({"-basekey", "-s"});
  EXPECT_EQ(drargsPrescan(missing.vector.data()), 0);
  EXPECT_EQ(messages(), std::vector<int>{1403});
}

TEST_F(StartupArgs, TheOsLocaleOfTheCLocaleKeepsTheSeparator) {
  // Set to another order first, so that "mdy" afterwards can only come from the locale.
  drargs().dateOrder = "dmy";
  ASSERT_EQ(parse({"-useOsLocale"}), 0);
  EXPECT_EQ(drargs().dateOrder, "mdy");
  // 46 is the character code of the period and 44 that of the comma.
  EXPECT_EQ(drargs().decimalPoint, 46);
  EXPECT_EQ(drargs().thousandsSep, 44);
}

// The locale's character set names the stream and terminal code pages.
TEST_F(StartupArgs, TheOsLocaleNamesItsCodePage) {
  struct LocaleCase {
    const char* locale;
    const char* codePage;
  };
  const LocaleCase cases[] = {{"C", "ISO8859-1"}, {"C.UTF-8", "UTF-8"}};
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.locale);
    resetAll();
    // setlocale returns null when the system lacks the locale; the test then stops here instead of
    // comparing code pages of the wrong one.
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    EXPECT_EQ(parse({"-useOsLocale"}), 0);
    // The locale belongs to the whole process, so it is put back before the expectations and not
    // left to the next row.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(drargsText(StartupKey::CpStream), c.codePage);
    EXPECT_EQ(drargsText(StartupKey::CpTerm), c.codePage);
  }
}

TEST_F(StartupArgs, TheStartupFileComesFromTheSettingTheEnvironmentOrDlc) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("startup_pf_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "setting.pf") << "-s 11\n";
  std::ofstream(dir / "variable.pf") << "-s 12\n";
  std::ofstream(dir / "startup.pf") << "-s 13\n";
  std::string dlc = dir.string();
  RuntimeContext context{};
  // The context takes a writable pointer into this string, which must therefore stay unchanged and
  // alive while the context is in use.
  context.dlc = dlc.data();
  RuntimeContext* saved = rtContext;
  rtContext = &context;
  struct PfCase {
    const char* setting;   // null: none
    const char* variable;  // null: unset
    int result;
    int stack;
  };
  // Each file sets a different stack size, so the number tells which one was read. The first row
  // offers all three sources and gets 11 from the setting; without it the variable gives 12, and
  // with neither, startup.pf in the dlc directory gives 13.
  const PfCase cases[] = {
      {"setting.pf", "variable.pf", 0, 11},
      {nullptr, "variable.pf", 0, 12},
      {nullptr, nullptr, 0, 13},
  };
  for (const PfCase& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : c.variable ? c.variable : "dlc");
    dvzfake::reset();
    drargsReset();
    dbctxReset();
    if (c.setting) dvzfake::script_text("iniGetStartup:VIVOZAVIVU", (dir / c.setting).string());
    // Set or removed in each round, so no value of an earlier row remains. The last row leaves the
    // variable unset, which the part after the loop relies on.
    if (c.variable)
      ::setenv("VIVOZAVIVU", (dir / c.variable).c_str(), 1);
    else
      ::unsetenv("VIVOZAVIVU");
    EXPECT_EQ(parse({"-h", "7"}, kParseStartupFile), c.result);
    EXPECT_EQ(drargs().tempStackKb, c.stack);
    EXPECT_EQ(drargs().databases, 7);
  }
  // Without a startup file the parse ends at once.
  fs::remove(dir / "startup.pf");
  dvzfake::reset();
  drargsReset();
  EXPECT_EQ(parse({"-h", "7"}, kParseStartupFile), 1);
  EXPECT_EQ(messages(), std::vector<int>{1247});
  // 5 is the default, so -h 7 was not reached after the startup file failed. With
  // kParseNoStartupFile added, the same words parse although the file is still missing.
  EXPECT_EQ(drargs().databases, 5);
  EXPECT_EQ(parse({"-h", "7"}, kParseStartupFile | kParseNoStartupFile), 0);
  rtContext = saved;
  fs::remove_all(dir);
}

// Every key the runtime reads by names a session-wide row of the parser's
// table: given on its own, the parser stores it where the key reads it.
// Not given, a key reads as its row's default.
TEST_F(StartupArgs, EveryStartupKeyReadsWhatTheParserStored) {
  const KeywordTable& table = startupParamRows();
  for (int k = 0; k < static_cast<int>(StartupKey::Count); ++k) {
    const auto key = static_cast<StartupKey>(k);
    const StartupKeyRow& keyRow = startupKeyRow(key);
    SCOPED_TRACE(keyRow.name);
    // The row found for a key must carry that same key, which catches a table whose order has
    // drifted from the enumeration.
    EXPECT_EQ(keyRow.key, key);
    ASSERT_NE(keyRow.fallback, nullptr);
    resetAll();
    // Before any parse a key has no value at all, yet its text is the fallback; callers can thus
    // tell a default from a value that was given.
    EXPECT_FALSE(drargsHas(key));
    EXPECT_EQ(drargsValue(key), std::nullopt);
    EXPECT_EQ(drargsText(key), keyRow.fallback);
    const StartupParamEntry* row = kwTableFind(keyRow.name, table.rows, table.count, kKwExactBytes);
    ASSERT_NE(row, nullptr) << "no parameter of this name";
    EXPECT_FALSE(paramIsDatabase(*row)) << "a database parameter is kept in the connection record";
    std::vector<std::string> words = {keyRow.name};
    // The stored text is compared unchanged below, so 21 has to lie within the range of each
    // numeric parameter that has a key. One that moved it to a limit would fail.
    const char* value = paramValueKind(*row) == kParamText ? "x" : "21";
    if (paramTakesValue(*row)) words.push_back(value);
    EXPECT_EQ(parse(words), 0);
    EXPECT_TRUE(drargsHas(key));
    // A parameter without a value counts as given, but its text remains the fallback, so only
    // drargsHas can tell that it was set.
    EXPECT_EQ(drargsText(key), paramTakesValue(*row) ? value : keyRow.fallback);
  }
  resetAll();
  drargsSet(StartupKey::LevelStack, "30");
  EXPECT_EQ(drargsNumber(StartupKey::LevelStack), 30);
  // Nothing was stored for this key after the reset, and as a number it then reads as 0.
  EXPECT_EQ(drargsNumber(StartupKey::LoggingLevel), 0);
}

TEST(StartupParamTable, RowsSortByByteValueAndFindThemselves) {
  const KeywordTable& table = startupParamRows();
  // Guards the loops below, which would pass without testing anything if the table were empty.
  ASSERT_GT(table.count, 300);
  // A search by halves needs ascending order. The strict comparison also rules out two rows of the
  // same name, of which the search could find only one.
  for (int i = 1; i < table.count; ++i)
    EXPECT_LT(std::strcmp(table.rows[i - 1].name, table.rows[i].name), 0) << table.rows[i].name;
  for (int i = 0; i < table.count; ++i) {
    const KeywordRow& row = table.rows[i];
    // Compares addresses, so the search must arrive at this very row and not just at one with an
    // equal name.
    EXPECT_EQ(kwTableFind(row.name, table.rows, table.count, kKwExactBytes), &row) << row.name;
    // A minimum longer than the name could not be met even by the name written out in full.
    EXPECT_LE(row.minLength, std::strlen(row.name)) << row.name;
    if (row.name[0] != '-') {
      EXPECT_STREQ(row.name, "AS");
    }
  }
}

}  // namespace
