// The text and list functions through the evaluator: each table runs in an
// ISO 8859-1 session and in a UTF-8 session (the same answers for plain
// ASCII texts), with the multi-byte cases apart; LIKE and MATCHES against a
// simple backtracking reference on random texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/checksum.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;
using dvztest::Cp;
using dvztest::SessionCodePage;

// A character constant carrying the case-sensitive mark.
Bytes CS(const std::string& text) {
  // The ValueCell begins four bytes into the constant that C builds, so its attribute byte is
  // reached by adding 4 to the field's offset. The mark is ORed in, which leaves the other
  // attribute bits as C set them.
  Bytes cell = C(text);
  cell[4 + offsetof(ValueCell, attributes)] |= kAttrCaseSensitive;
  return cell;
}

// Adds nothing to ExprEval; the separate name groups these tests in a suite of their own.
class TextFunctions : public ExprEval {};

// Code 22 takes text, position and optional length; 214 adds a mode word. Each row gives a label,
// the tree and the printed answer: texts in single quotes, "?" for the unknown value, "fail:" with
// the message number for an error. Position and length are cut to 16 bits before use, so 65537
// (0x10001) acts as 1. Length -1 is the one negative length shown to be accepted; -2 fails.
TEST_F(TextFunctions, SubstringPositionsLengthsAndModes) {
  runInBothSessions({
      {"from 3 to the end", N(22, {C("abcdef"), I(3)}), "'cdef'"},
      {"from 2 for 3", N(22, {C("abcdef"), I(2), I(3)}), "'bcd'"},
      {"position past the end", N(22, {C("abc"), I(5), I(2)}), "''"},
      {"position 0", N(22, {C("abc"), I(0)}), "fail:82"},
      {"length -1 is to the end", N(22, {C("abc"), I(2), I(-1)}), "'bc'"},
      {"length -2", N(22, {C("abc"), I(2), I(-2)}), "fail:83"},
      {"decimal length", N(22, {C("abc"), I(2), D("1.5")}), "fail:83"},
      {"unknown length", N(22, {C("abc"), I(2), U()}), "?"},
      {"unknown text passes through", N(22, {U(kTypeCharacter), I(2)}), "?"},
      {"position's low 16 bits: 65537 is 1", N(22, {C("abc"), I(65537), I(1)}), "'a'"},
      {"length's low 16 bits: 65538 is 2", N(22, {C("abcd"), I(1), I(65538)}), "'ab'"},
      {"raw mode", N(214, {C("abcdef"), I(2), I(2), C("raw")}), "'bc'"},
  });
}

// The text is 1 + 2 + 3 + 1 = 7 bytes but four characters. Position 2 with length 2 therefore
// gives both multi-byte characters in character mode, and the two-byte one alone in raw mode.
// Fixed mode takes a budget of bytes: with 4, the two-byte character fits, the next would make 5,
// so it is left out whole.
TEST_F(TextFunctions, SubstringCountsCharactersInUtf8) {
  SessionCodePage session(Cp::Utf8);
  const std::string e = dvztest::utf8(0xE9);       // two bytes
  const std::string wide = dvztest::utf8(0xFF41);  // three bytes
  const std::string text = "a" + e + wide + "b";
  // Several expected texts are c_str() pointers into temporaries. These live until the end of the
  // full expression, which covers the whole runCases call. A table stored in a variable first
  // would leave such pointers dangling.
  runCases({
      {"character mode by default", N(22, {C(text), I(2), I(2)}), ("'" + e + wide + "'").c_str()},
      {"raw mode counts bytes", N(214, {C(text), I(2), I(2), C("RAW")}), ("'" + e + "'").c_str()},
      {"fixed mode never splits", N(214, {C(text), I(2), I(4), C("fixed")}), ("'" + e + "'").c_str()},
      {"an unknown mode", N(214, {C(text), I(1), I(1), C("bytes")}), "fail:1182"},
  });
}

TEST_F(TextFunctions, SubstringFixedModeInADoubleByteSession) {
  // The text is four bytes and three characters. Two bytes in fixed mode would end on the lead
  // byte, so the pair is dropped and 'a' remains; three bytes take the pair whole. The third
  // character is "b", while the third byte is the trail byte "|", which must not be taken for a
  // character of its own.
  SessionCodePage session(Cp::DoubleByte);
  // "a", a double-byte character whose trail byte is "|", then "b".
  const std::string text = std::string("a") + static_cast<char>(dvztest::kDbLead) + "|b";
  runCases({
      {"a cut inside the character keeps it out", N(214, {C(text), I(1), I(2), C("fixed")}), "'a'"},
      {"a cut after it keeps it", N(214, {C(text), I(1), I(3), C("FIXED")}),
       ("'" + text.substr(0, 3) + "'").c_str()},
      {"character mode counts it as one", N(22, {C(text), I(3), I(1)}), "'b'"},
      {"an unknown mode", N(214, {C(text), I(1), I(3), C("wide")}), "fail:1182"},
  });
}

// Code 98 removes `length` characters and inserts the whole value, so the text may grow: "abcdef"
// with 2 characters from position 2 replaced by "XYZ" is a + XYZ + def. Code 99 writes exactly
// `length` characters, padding or cutting the value: "X" over 3 gives "aX  ef". Without a length
// both use the value's own. A position past the end first fills the gap with blanks, as position 6
// on "abc" does with two.
TEST_F(TextFunctions, SubstringAssignmentAndOverlay) {
  // Operands: target, position, value, length, mode.
  runInBothSessions({
      {"replace 2 characters by a longer value", N(98, {C("abcdef"), I(2), C("XYZ"), I(2)}), "'aXYZdef'"},
      {"replace the value's length by default", N(98, {C("abcdef"), I(2), C("XY")}), "'aXYdef'"},
      {"replace past the end pads", N(98, {C("abc"), I(6), C("XY")}), "'abc  XY'"},
      {"overlay past the end pads", N(99, {C("abc"), I(6), C("XY")}), "'abc  XY'"},
      {"overlay inside", N(99, {C("abcdef"), I(2), C("XY")}), "'aXYdef'"},
      {"overlay a shorter value pads it", N(99, {C("abcdef"), I(2), C("X"), I(3)}), "'aX  ef'"},
      {"overlay takes only the length", N(99, {C("abcdef"), I(2), C("XYZ"), I(1)}), "'aXcdef'"},
      {"position 0", N(98, {C("abc"), I(0), C("X")}), "fail:82"},
      {"position 32001", N(99, {C("abc"), I(32001), C("X")}), "fail:656"},
      {"length -2", N(98, {C("abc"), I(1), C("X"), I(-2)}), "fail:83"},
      {"length above 32000", N(98, {C("abc"), I(1), C("X"), I(32001)}), "fail:656"},
      {"a decimal length", N(98, {C("abc"), I(1), C("X"), D("1.5")}), "fail:1167"},
      {"an unknown value", N(98, {C("abc"), I(1), U(kTypeCharacter)}), "?"},
  });
  // The cases from here on need characters of more than one byte, so they run in a UTF-8 session
  // alone.
  SessionCodePage session(Cp::Utf8);
  const std::string e = dvztest::utf8(0xE9);
  // Overlaying the one-byte "b" by a two-byte character counts as one for one, yet the text grows
  // from 3 to 4 bytes and "c" has to move. The mode word "fixed", which code 214 accepts, is
  // refused here, and with message 1186 instead of 1182.
  runCases({
      {"characters are replaced whole", N(98, {C(e + e + "c"), I(2), C("X"), I(1)}), ("'" + e + "Xc'").c_str()},
      {"overlay shifts the tail by characters", N(99, {C("abc"), I(2), C(e)}), ("'a" + e + "c'").c_str()},
      {"raw mode counts bytes", N(98, {C("abcd"), I(2), C("X"), I(2), C("raw")}), "'aXd'"},
      {"an unknown mode", N(98, {C("abc"), I(1), C("X"), I(1), C("fixed")}), "fail:1186"},
  });
}

// Code 23 counts in the session's own unit, and code 215 takes a mode word that is read without
// regard to case.
TEST_F(TextFunctions, LengthInEachMode) {
  runInBothSessions({
      {"ASCII", N(23, {C("abc")}), "3"},
      {"empty", N(23, {C("")}), "0"},
  });
  const std::string wide = dvztest::utf8(0xFF41);
  {
    // The inner block ends the Latin-1 session before the UTF-8 one starts. Each byte is a
    // character here, so the three bytes of the one full-width letter count as 3.
    SessionCodePage session(Cp::Latin1);
    runCases({{"bytes in a single-byte session", N(23, {C(wide)}), "3"}});
  }
  SessionCodePage session(Cp::Utf8);
  // One ASCII byte and a three-byte letter make two characters and 4 bytes, which sets character
  // mode apart from raw mode.
  runCases({
      {"characters", N(23, {C("a" + wide)}), "2"},
      {"CHAR mode", N(215, {C("a" + wide), C("CHAR")}), "2"},
      {"raw mode", N(215, {C("a" + wide), C("raw")}), "4"},
      {"an unknown mode", N(215, {C("a"), C("bytes")}), "fail:1186"},
  });
}

// Code 24 searches forward from an optional start, 124 backward within an optional prefix. The
// answer is counted from the beginning of the text, not from the start: "bc" in "abcabc" from 3 is
// 5. A prefix of 4 leaves "abca", whose last "bc" is at 2. A start beyond the text finds nothing
// and gives 0, while 0 and 32768 are errors. The mark on one operand is enough to make the
// comparison exact.
TEST_F(TextFunctions, IndexAndRIndex) {
  runInBothSessions({
      {"first occurrence", N(24, {C("abcabc"), C("bc")}), "2"},
      {"from a start", N(24, {C("abcabc"), C("bc"), I(3)}), "5"},
      {"start past the end", N(24, {C("abc"), C("c"), I(9)}), "0"},
      {"without case", N(24, {C("abc"), C("B")}), "2"},
      {"case-sensitive source", N(24, {CS("abc"), C("B")}), "0"},
      {"start 0", N(24, {C("abc"), C("b"), I(0)}), "fail:4687"},
      {"start 32768", N(24, {C("abc"), C("b"), I(32768)}), "fail:4687"},
      {"unknown start", N(24, {C("abc"), C("b"), U()}), "?"},
      {"last occurrence", N(124, {C("abcabc"), C("bc")}), "5"},
      {"last within a prefix", N(124, {C("abcabc"), C("bc"), I(4)}), "2"},
      {"a prefix past the end does not limit", N(124, {C("abcabc"), C("bc"), I(90)}), "5"},
  });
  // In the text below the second "x" is character 5 but byte 8, since each of the three accented
  // letters takes two bytes.
  SessionCodePage session(Cp::Utf8);
  const std::string e = dvztest::utf8(0xE9);
  runCases({{"positions count characters", N(24, {C(e + e + "x" + e + "x"), C("x"), I(4)}), "5"}});
}

// Code 25 is MATCHES with "*", "." and the fixed quote "~"; 116 is LIKE with "%", "_" and an
// escape given as a third operand, which must be a single character. 56 is BEGINS. With the escape
// "!", the pattern "a!%" stands for the plain text "a%", so "abc" does not match it. Case is
// folded unless an operand carries the case-sensitive mark, as the second BEGINS row shows for the
// prefix.
TEST_F(TextFunctions, MatchesBeginsAndLike) {
  runInBothSessions({
      {"MATCHES star", N(25, {C("abcdef"), C("a*f")}), "yes"},
      {"MATCHES dot", N(25, {C("abc"), C("a.c")}), "yes"},
      {"MATCHES tilde", N(25, {C("a*c"), C("a~*c")}), "yes"},
      {"MATCHES folds case", N(25, {C("ABC"), C("a*")}), "yes"},
      {"MATCHES case-sensitive", N(25, {CS("ABC"), C("a*")}), "no"},
      {"BEGINS", N(56, {C("abcdef"), C("ABC")}), "yes"},
      {"BEGINS case-sensitive", N(56, {C("abcdef"), CS("ABC")}), "no"},
      {"BEGINS a longer prefix", N(56, {C("ab"), C("abc")}), "no"},
      {"BEGINS the empty text", N(56, {C("ab"), C("")}), "yes"},
      {"LIKE percent", N(116, {C("abcdef"), C("a%f")}), "yes"},
      {"LIKE underscore", N(116, {C("abc"), C("a_c")}), "yes"},
      {"LIKE with an escape", N(116, {C("a%c"), C("a!%c"), C("!")}), "yes"},
      {"LIKE escaped percent is literal", N(116, {C("abc"), C("a!%"), C("!")}), "no"},
      {"LIKE escape of two characters", N(116, {C("abc"), C("a%"), C("!!")}), "fail:5110"},
      {"LIKE unknown text", N(116, {U(kTypeCharacter), C("a%")}), "?"},
  });
}

// The search goes on after the text it has replaced, so "aaa" with "a" turned into "bb" ends at
// six letters instead of looping. Removing "an" from "banana" takes both occurrences and leaves
// "ba". An empty text to find is an error. FILL treats a negative count as 0, and 16000 copies of
// two bytes, 32000 in all, are already too many.
TEST_F(TextFunctions, ReplaceAndFill) {
  // REPLACE's cell: replacement, text to find, source.
  runInBothSessions({
      {"replacements are not scanned again", N(166, {C("bb"), C("a"), C("aaa")}), "'bbbbbb'"},
      {"folds case", N(166, {C("x"), C("A"), C("banana")}), "'bxnxnx'"},
      {"case-sensitive find", N(166, {C("x"), CS("A"), C("banana")}), "'banana'"},
      {"shrinks", N(166, {C(""), C("an"), C("banana")}), "'ba'"},
      {"empty text to find", N(166, {C("y"), C(""), C("x")}), "fail:2918"},
      {"unknown source", N(166, {C("y"), C("x"), U(kTypeCharacter)}), "?"},
      {"FILL", N(85, {C("ab"), I(3)}), "'ababab'"},
      {"FILL with a negative count", N(85, {C("ab"), I(-1)}), "''"},
      {"FILL past the limit", N(85, {C("ab"), I(16000)}), "fail:9309"},
  });
}

TEST_F(TextFunctions, ReplaceStopsAtTheResultLimit) {
  // The stack's size is set when it is created, so the present stack has to go before a larger one
  // can be made: release, destroy, set the size, create, in that order.
  tstkRelease(mark);
  tstkDestroy();
  drargs().tempStackKb = 256;
  tstkCreate();
  // The old mark pointed into the destroyed stack, so a new one is taken at the base of the new
  // stack before any cell is put on it.
  mark = tstkAlloc(0);
  std::string source(16000, 'a');
  EXPECT_EQ(eval(N(166, {C("b"), C("a"), C(source)})), "'" + std::string(16000, 'b') + "'");
  // Clears the recorded calls, so that the count below belongs to the second evaluation. One byte
  // for one keeps 16000 bytes and succeeds; two for one would need 32000 and is refused. The
  // failure prints without a number here, hence the check on msgt calls.
  dvzfake::reset();
  EXPECT_EQ(eval(N(166, {C("bb"), C("a"), C(source)})), "fail");
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

// An empty list has no entries, but a lone comma separates two empty ones. A delimiter operand
// counts by its first character, so ";x" splits at ";", and an empty delimiter means a blank.
// ENTRY takes the number before the list, the assignment (code 158) takes the list first. Writing
// an empty text to the last entry keeps its comma: "a,b,c" becomes "a,b,". A number outside the
// list fails for both reading and writing.
TEST_F(TextFunctions, ListFunctions) {
  runInBothSessions({
      {"NUM-ENTRIES of the empty list", N(138, {C("")}), "0"},
      {"NUM-ENTRIES of a comma", N(138, {C(",")}), "2"},
      {"NUM-ENTRIES of one entry", N(138, {C("a")}), "1"},
      {"NUM-ENTRIES with a delimiter", N(138, {C("a;b;c"), C(";x")}), "3"},
      {"NUM-ENTRIES unknown delimiter", N(138, {C("a"), U(kTypeCharacter)}), "?"},
      {"LOOKUP", N(83, {C("b"), C("a,b,c")}), "2"},
      {"LOOKUP without case", N(83, {C("B"), C("a,b,c")}), "2"},
      {"LOOKUP case-sensitive", N(83, {CS("B"), C("a,b,c")}), "0"},
      {"LOOKUP the empty entry", N(83, {C(""), C("a,,c")}), "2"},
      {"LOOKUP none", N(83, {C("d"), C("a,b,c")}), "0"},
      {"ENTRY splits on blanks for an empty delimiter", N(84, {I(2), C("a b c"), C("")}), "'b'"},
      {"ENTRY", N(84, {I(3), C("a,b,c")}), "'c'"},
      {"ENTRY 0", N(84, {I(0), C("a,b")}), "fail:560"},
      {"ENTRY past the list", N(84, {I(3), C("a,b")}), "fail:560"},
      {"ENTRY assignment", N(158, {C("a,b,c"), I(2), C("xyz")}), "'a,xyz,c'"},
      {"ENTRY assignment of the last", N(158, {C("a,b,c"), I(3), C("")}), "'a,b,'"},
      {"ENTRY assignment with a delimiter", N(158, {C("a b"), I(1), C("x"), C("")}), "'x b'"},
      {"ENTRY assignment past the list", N(158, {C("a,b,c"), I(4), C("x")}), "fail:560"},
      {"ENTRY assignment of unknown", N(158, {C("a,b,c"), I(1), U(kTypeCharacter)}), "?"},
  });
  // The first character of a delimiter may be several bytes long. Splitting at its first byte
  // alone would leave the second byte at the front of the next entry.
  SessionCodePage session(Cp::Utf8);
  const std::string e = dvztest::utf8(0xE9);
  runCases({
      {"a multi-byte delimiter", N(84, {I(2), C("a" + e + "b" + e + "c"), C(e)}), "'b'"},
      {"NUM-ENTRIES by a multi-byte delimiter", N(138, {C("a" + e + "b"), C(e + "z")}), "2"},
  });
}

// The list is read from the left and stops at the first entry that fits the user id: "bob" meets
// "!bob" and is denied although "*" follows, while "ann" passes over it and is granted by "*". If
// nothing fits, the answer is no. The form without a user id gives no even for "*" when there is
// no database to supply one.
TEST_F(TextFunctions, CanDoDecidesByTheFirstMatchingEntry) {
  runInBothSessions({
      {"a denial first", N(65, {C("!bob,*"), C("bob")}), "no"},
      {"a grant after a denial of someone else", N(65, {C("!bob,*"), C("ann")}), "yes"},
      {"a pattern without case", N(65, {C("A*"), C("ann")}), "yes"},
      {"no entry matches", N(65, {C("bob"), C("ann")}), "no"},
      {"an unknown user id", N(65, {C("*"), U(kTypeCharacter)}), "?"},
      {"no user id and no database", N(65, {C("*")}), "no"},
  });
}

// A SUBSTITUTE cell: its operands' lengths up to a -1, then the operands.
Bytes substitute(const std::vector<Bytes>& operands) {
  // The head is a type byte and the function code 151, followed by the length table. With three
  // operands that makes 2 + 3 * 2 + 2 = 10 bytes before padding.
  Bytes cell{kTypeCharacter, 151};
  for (const Bytes& operand : operands) {
    // put16 writes at an offset inside the cell, so the two bytes are added first and then filled.
    cell.resize(cell.size() + 2);
    put16(cell, cell.size() - 2, static_cast<uint16_t>(operand.size()));
  }
  // 0xFFFF is -1 in 16 bits and ends the table in place of an operand count. An operand must
  // therefore stay shorter than 65535 bytes, or its length would read as the end.
  cell.resize(cell.size() + 2);
  put16(cell, cell.size() - 2, 0xFFFF);
  pad4(cell);
  // The operands follow end to end in the order of their lengths; the evaluator can find the next
  // one only by adding up the lengths before it.
  for (const Bytes& operand : operands) cell.insert(cell.end(), operand.begin(), operand.end());
  return cell;
}

// The default trim set covers blank and tab. A given set replaces it, except an empty one, which
// leaves the default in force. The set is compared without case unless the text is marked, so "X"
// strips "xxaxx" but not its case-sensitive twin. A text made of blanks trims to the empty text,
// not to the unknown value.
TEST_F(TextFunctions, CaseAndTrimming) {
  runInBothSessions({
      {"CAPS", N(45, {C("abc1")}), "'ABC1'"},
      {"LC", N(46, {C("ABC1")}), "'abc1'"},
      {"TRIM the default set", N(122, {C("  a\t")}), "'a'"},
      {"TRIM a set without case", N(122, {C("xxaxx"), C("X")}), "'a'"},
      {"TRIM a case-sensitive text", N(122, {CS("xxaxx"), C("X")}), "'xxaxx'"},
      {"TRIM an empty set keeps the default", N(122, {C(" a "), C("")}), "'a'"},
      {"TRIM an unknown set", N(122, {C(" a "), U(kTypeCharacter)}), "?"},
      {"LEFT-TRIM", N(164, {C("  a  ")}), "'a  '"},
      {"RIGHT-TRIM", N(165, {C("  a  ")}), "'  a'"},
      {"TRIM of blanks only", N(122, {C("   ")}), "''"},
  });
  SessionCodePage session(Cp::Utf8);
  // Case mapping must work on whole characters here; mapping byte by byte as ASCII would leave
  // these letters unchanged.
  runCases({
      {"CAPS of a UTF-8 letter", N(45, {C("a" + dvztest::utf8(0xE9))}), ("'A" + dvztest::utf8(0xC9) + "'").c_str()},
      {"LC of a full-width letter", N(46, {C(dvztest::utf8(0xFF21))}), ("'" + dvztest::utf8(0xFF41) + "'").c_str()},
  });
}

// The expected letters come from utEncode itself, so the case checks that the evaluator hands over
// the same six bytes without the ending NUL, and not what the encoding looks like.
TEST_F(TextFunctions, EncodeGivesTheSupportLibrarysLetters) {
  char expected[kEncodeSize];
  utEncode("secret", 6, expected);
  runInBothSessions({{"ENCODE", N(93, {C("secret")}), ("'" + std::string(expected) + "'").c_str()}});
}

// An argument number with no operand gives nothing, so "&1-&2-&3" with two arguments ends in a
// bare "-". An unknown argument prints as "?", but an unknown base makes the whole result unknown.
// QUOTER doubles quote characters inside the text and leaves a text that is already quoted alone.
// The outer single quotes in the answers come from the printing. 257 does not fit in one byte,
// unlike the codes passed to N, and goes through longForm.
TEST_F(TextFunctions, SubstituteAndQuoter) {
  runInBothSessions({
      {"missing arguments are dropped", substitute({C("&1-&2-&3"), C("a"), C("b")}), "'a-b-'"},
      {"&& is one &", substitute({C("a&&b")}), "'a&b'"},
      {"&0 is dropped", substitute({C("a&0b")}), "'ab'"},
      {"numbers and the unknown value", substitute({C("&1/&2"), I(42), U()}), "'42/?'"},
      {"& at the end", substitute({C("100&")}), "fail:2921"},
      {"& before another character", substitute({C("&x")}), "fail:2920"},
      {"an unknown base", substitute({U(kTypeCharacter), C("a")}), "?"},
      {"QUOTER of the unknown value", longForm(257, {U(kTypeCharacter)}), "'?'"},
      {"QUOTER of the unknown value with a null text", longForm(257, {U(), C("'"), C("NULL")}), "'NULL'"},
      {"QUOTER doubles the quote", longForm(257, {C("a\"b")}), "'\"a\"\"b\"'"},
      {"QUOTER with a quote character", longForm(257, {C("ab"), C("'")}), "''ab''"},
      {"QUOTER leaves a quoted text", longForm(257, {C("'ab'"), C("'")}), "''ab''"},
      {"QUOTER of a number", longForm(257, {I(12)}), "'\"12\"'"},
  });
}

// Code 71 turns a number into a character and answers with the empty text when it stands for none.
// Code 72 goes the other way and wants exactly one character, so both an empty text and "AB" give
// -1. 0x4142 is the pair "A", "B": two characters, not one.
TEST_F(TextFunctions, CharacterCodes) {
  runInBothSessions({
      {"CHR(65)", N(71, {I(65)}), "'A'"},
      {"CHR(0)", N(71, {I(0)}), "''"},
      {"CHR of a two-byte code in a single-byte session or of a bad UTF-8 pair", N(71, {I(0x4142)}), "''"},
      {"ASC('A')", N(72, {C("A")}), "65"},
      {"ASC('')", N(72, {C("")}), "-1"},
      {"ASC of two characters", N(72, {C("AB")}), "-1"},
      {"IS-LEAD-BYTE of ASCII", N(208, {C("a")}), "no"},
  });
  {
    SessionCodePage session(Cp::Latin1);
    runCases({
        {"CHR(233) is a character", N(71, {I(233)}), "'\xE9'"},
        {"ASC of a Latin-1 letter", N(72, {C("\xE9")}), "233"},
    });
  }
  SessionCodePage session(Cp::Utf8);
  const std::string e = dvztest::utf8(0xE9);
  // In a UTF-8 session the code of a character is its bytes packed into one integer, not its
  // Unicode number. The letter's number is 233, yet CHR(233) is empty below, because a lone byte
  // above 127 is no UTF-8 character.
  const int32_t packed = static_cast<int32_t>(dvztest::utf8_packed(0xE9));
  runCases({
      {"CHR of a single byte above 127", N(71, {I(233)}), "''"},
      {"CHR of a UTF-8 pair", N(71, {I(packed)}), ("'" + e + "'").c_str()},
      {"ASC of a UTF-8 pair", N(72, {C(e)}), std::to_string(packed).c_str()},
      {"ASC of a lone lead byte", N(72, {C("\xC3")}), "-1"},
      {"IS-LEAD-BYTE", N(208, {C(e)}), "yes"},
  });
}

// Codes 216, 217 and 211 name their code pages as operands. Names that differ just in case count
// as equal, so the text comes back as it is.
TEST_F(TextFunctions, CodePageForms) {
  // Operands: the value, the target and the source code page.
  runCases({
      {"CHR between code pages", N(216, {I(65), C("UTF-8"), C("ISO8859-1")}), "'A'"},
      {"CHR of a code that is none", N(216, {I(0), C("UTF-8"), C("ISO8859-1")}), "''"},
      {"ASC between code pages", N(217, {C("A"), C("UTF-8"), C("ISO8859-1")}), "65"},
      {"ASC of two characters", N(217, {C("AB"), C("UTF-8"), C("ISO8859-1")}), "-1"},
      {"CODEPAGE-CONVERT without a target", N(211, {C("abc")}), "'abc'"},
      {"CODEPAGE-CONVERT between equal names", N(211, {C("abc"), C("utf-8"), C("UTF-8")}), "'abc'"},
      {"CODEPAGE-CONVERT", N(211, {C("abc"), C("UTF-8"), C("ISO8859-1")}), "'abc'"},
  });
  // No conversion table.
  const struct {
    // The message number is kept apart from the printed answer because CODEPAGE-CONVERT reports
    // 1581 and still yields the unknown value, while the other two fail.
    Bytes tree;
    const char* expected;
    int64_t message;
  } missing[] = {
      {N(216, {I(65), C("UTF-8"), C("ISO8859-1")}), "fail:1586", 1586},
      {N(217, {C("A"), C("UTF-8"), C("ISO8859-1")}), "fail:1587", 1587},
      {N(211, {C("abc"), C("UTF-8"), C("ISO8859-1")}), "?", 1581},
  };
  for (const auto& c : missing) {
    // The reset must come before the script: it empties the message list, so that each case is
    // compared with its own message alone. The scripted 1 makes the table lookup report that there
    // is none.
    dvzfake::reset();
    dvzfake::script("cpFindTable", 1);
    EXPECT_EQ(eval(c.tree), c.expected);
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message});
  }
}

// Raw strength compares bytes, so "B" (0x42) sorts before "a" (0x61). Unknown values have rules of
// their own: two are equal and not less, one against a text is unequal but has no order and gives
// "?". Bad words also give "?" and not a failure. COLLATE drops trailing blanks from the key. Raw
// strength never gets to look up the collation, so a wrong name does no harm there.
TEST_F(TextFunctions, CompareByOperatorAndStrength) {
  // Operands: left, operator, right, strength, collation.
  runInBothSessions({
      {"raw LT", N(241, {C("abc"), C("LT"), C("abd"), C("raw")}), "yes"},
      {"raw is byte order", N(241, {C("B"), C("<"), C("a"), C("raw")}), "yes"},
      {"case-insensitive equal", N(241, {C("ABC"), C("="), C("abc"), C("case-insensitive")}), "yes"},
      {"case-sensitive not equal", N(241, {C("ABC"), C("="), C("abc"), C("case-sensitive")}), "no"},
      {"caps", N(241, {C("abc"), C("ge"), C("ABC"), C("CAPS")}), "yes"},
      {"an unknown operator word", N(241, {C("a"), C("xx"), C("b"), C("raw")}), "?"},
      {"an unknown strength word", N(241, {C("a"), C("="), C("b"), C("bytes")}), "?"},
      {"two unknowns are equal", N(241, {U(kTypeCharacter), C("="), U(kTypeCharacter), C("raw")}), "yes"},
      {"two unknowns are not less", N(241, {U(kTypeCharacter), C("<"), U(kTypeCharacter), C("raw")}), "no"},
      {"one unknown is not equal", N(241, {U(kTypeCharacter), C("ne"), C("a"), C("raw")}), "yes"},
      {"one unknown does not order", N(241, {U(kTypeCharacter), C("<"), C("a"), C("raw")}), "?"},
      {"a collation not found", N(241, {C("a"), C("="), C("a"), C("case-sensitive"), C("nosuch")}), "?"},
      {"raw does not look at the collation", N(241, {C("a"), C("="), C("a"), C("raw"), C("nosuch")}), "yes"},
      {"COLLATE raw", N(242, {C("ab  "), C("raw")}), "raw:ab"},
      {"COLLATE caps", N(242, {C("ab"), C("caps")}), "raw:AB"},
      {"COLLATE case-insensitive", N(242, {C("ab"), C("case-insensitive")}), "raw:AB"},
      {"COLLATE with a collation not found", N(242, {C("ab"), C("case-sensitive"), C("nosuch")}), "?"},
      {"COLLATE an unknown strength", N(242, {C("ab"), C("bytes")}), "?"},
  });
  // The messages of the bad words name them.
  const struct {
    // Three words, three messages: the operator and the strength of COMPARE, and the strength of
    // COLLATE, which "?" alone would not tell apart.
    Bytes tree;
    int64_t number;
  } reported[] = {
      {N(241, {C("a"), C("xx"), C("b"), C("raw")}), 9091},
      {N(241, {C("a"), C("="), C("b"), C("bytes")}), 9092},
      {N(242, {C("a"), C("bytes")}), 9093},
  };
  for (const auto& r : reported) {
    dvzfake::reset();
    eval(r.tree);
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{r.number});
  }
  // A collation that is not found also gives "?", but silently. The reset keeps the last case's
  // message out of the check.
  dvzfake::reset();
  eval(N(241, {C("a"), C("="), C("a"), C("case-sensitive"), C("nosuch")}));
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(TextFunctions, CollateKeysStopAt200Bytes) {
  std::string text(300, 'x');
  // A raw key is cut: 300 bytes in, the first 200 out.
  EXPECT_EQ(eval(N(242, {C(text), C("raw")})), "raw:" + std::string(200, 'x'));
  // A collation's key that fills the 200 bytes is refused.
  EXPECT_EQ(eval(N(242, {C(text), C("case-sensitive")})), "?");
  // The trailing blanks go before the length is judged, so 202 bytes shrink to a key of 199, the
  // longest that still fits.
  EXPECT_EQ(eval(N(242, {C(std::string(199, 'x') + "   "), C("case-sensitive")})), "raw:" + std::string(199, 'x'));
}

// A backtracking reference matcher: `any` any run, `one` one byte, an
// escape byte (0: none) quoting the next pattern byte.
bool referenceMatch(const char* t, const char* p, char any, char one, char escape) {
  // A pattern that is used up matches only at the end of the text, so the whole text has to be
  // covered and not just its start.
  if (!*p) return !*t;
  // Tested before the wildcards, so that "~*" means a literal star. An escape at the very end has
  // nothing to quote and falls through to be compared as an ordinary byte. At the end of the text
  // *t is 0 and p[1] is not, so the recursion never steps past the NUL.
  if (escape && *p == escape && p[1]) return *t == p[1] && referenceMatch(t + 1, p + 2, any, one, escape);
  // Either the run ends here, or it takes one more byte and the same wildcard is tried again. "ab"
  // against "%b" first fails with an empty run, then takes "a" and matches. This has to precede
  // the test for the end of the text, or a closing "%" could not match an empty rest.
  if (*p == any) return referenceMatch(t, p + 1, any, one, escape) || (*t && referenceMatch(t + 1, p, any, one, escape));
  if (!*t) return false;
  if (*p == one || *p == *t) return referenceMatch(t + 1, p + 1, any, one, escape);
  return false;
}

TEST_F(TextFunctions, LikeAndMatchesAgreeWithABacktrackingReference) {
  // One byte is one character in this session, which is how the reference counts.
  SessionCodePage session(Cp::Latin1);
  // A fixed seed and plain remainders, with no library distribution, give the same texts on every
  // run and platform.
  std::mt19937 random(108);
  // Lengths run from 0 to n inclusive, so empty texts and empty patterns are drawn too.
  auto draw = [&](const char* alphabet, size_t n) {
    std::string s;
    size_t length = random() % (n + 1);
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % std::strlen(alphabet)];
    return s;
  };
  for (int i = 0; i < 10000; ++i) {
    // Two letters and short lengths make real matches frequent and keep the reference's repeated
    // branching cheap.
    std::string text = draw("ab", 8);
    bool like = i % 2 == 0;
    std::string pattern = like ? draw("ab%_", 6) : draw("ab*.~", 6);
    // Case-sensitive texts: the reference compares bytes.
    Bytes tree = like ? N(116, {CS(text), C(pattern)}) : N(25, {CS(text), C(pattern)});
    // LIKE is called without an escape operand, so the reference gets 0; for MATCHES "~" always
    // quotes. The tree and the reference must be given the same wildcards.
    bool expected = like ? referenceMatch(text.c_str(), pattern.c_str(), '%', '_', 0)
                         : referenceMatch(text.c_str(), pattern.c_str(), '*', '.', '~');
    dvzfake::reset();
    ASSERT_EQ(eval(tree), expected ? "yes" : "no") << (like ? "LIKE " : "MATCHES ") << text << " / " << pattern;
  }
}

}  // namespace
