// The character layer: compares, case maps, the boundary test, the copies
// that cut or stop at a character boundary, display widths, searching and
// counting, in each kind of code page.
#include <cstring>
#include <memory>
#include <string>

#include "code_pages.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/text.h"
#include "runtime_fixture.h"

namespace {

using dvztest::Cp;
using dvztest::SessionCodePage;
using dvztest::utf8;

// Texts of the double-byte code page: a lead byte, a trail byte with a lead
// byte's value, a narrow lead.
const std::string kLead = "\x82";
const std::string kWide = "\x82\xA0";     // lead and an ordinary trail byte
const std::string kLeadTrail = "\x82\x82";  // the trail byte looks like a lead
const std::string kPipeTrail = "\x82|";   // the trail byte is "|"
const std::string kNarrow = "\x8E\xA0";   // one display column

// An exact-size heap buffer, so that AddressSanitizer sees any byte past it.
struct Exact {
  explicit Exact(size_t size) : size(size), data(std::make_unique<char[]>(size ? size : 1)) {
    std::memset(data.get(), '#', size);
  }
  size_t size;
  std::unique_ptr<char[]> data;
};

class Text : public dvztest::RuntimeTest {};

TEST_F(Text, CaseInsensitiveComparesInEveryCodePage) {
  struct Case {
    const char* a;
    const char* b;
    int noCase;
    int trim;
  };
  const Case cases[] = {
      {"abc", "ABC", kCmpEqual, 0}, {"ab", "abc", kCmpFirst, -1}, {"abc", "ab", kCmpBEnds, 1},
      {"b", "a", kCmpLater, 1},     {"abc  ", "ABC", kCmpBEnds, 0}, {"abc x", "abc", kCmpBEnds, 1},
      {"abc", "abc x", kCmpFirst, -1}, {"", "", kCmpEqual, 0},      {"", "  ", kCmpFirst, 0},
  };
  for (Cp cp : dvztest::kAllCodePages) {
    SessionCodePage page(cp);
    for (const Case& c : cases) {
      EXPECT_EQ(utStrCmpNoCase(c.a, c.b), c.noCase) << cp_name(cp) << " '" << c.a << "' '" << c.b << "'";
      EXPECT_EQ(utStrCmpNoCaseTrim(c.a, c.b), c.trim) << cp_name(cp) << " '" << c.a << "' '" << c.b << "'";
    }
  }
}

TEST_F(Text, CollateFoldsUtf8LettersAndCountsBytes) {
  SessionCodePage page(Cp::Utf8);
  struct Case {
    std::string a;
    std::string b;
    size_t n;
    int result;
  };
  const Case cases[] = {
      {utf8(0xE9) + "a", utf8(0xC9) + "A", 3, 0},      // e acute and its capital
      {utf8(0xFF41), utf8(0xFF21), 3, 0},              // full-width a and A
      {utf8(0x1E01) + "x", utf8(0x1E00) + "X", 4, 0},  // lead E1
      {"abX", "ABY", 2, 0},                            // only the first two bytes count
      {"abX", "ABY", 3, -1},
      {"b", "A", 1, 1},
      {"ab", "abc", 5, -1},  // a ends first
      {"abc", "ab", 5, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(utStrCollateN(c.a.c_str(), c.b.c_str(), c.n), c.result) << c.a << " " << c.b;
  // The plain compare keeps multi-byte characters as codes: no folding.
  EXPECT_EQ(utStrCmpNoCase(utf8(0xE9).c_str(), utf8(0xC9).c_str()), kCmpLater);
}

TEST_F(Text, ByteComparesAndTheWordTest) {
  EXPECT_EQ(utMemCmpSigned("ab\0x", "ab\0y", 4), 0);  // stops after a's NUL
  EXPECT_EQ(utMemCmpSigned("ab", "aa", 2), 1);
  EXPECT_EQ(utMemCmpSigned("a\x90", "a\x10", 2), 1);  // unsigned bytes
  EXPECT_EQ(utMemCmpSigned("aa", "ab", 2), -1);
  EXPECT_EQ(utMemCmpLen("ab", 2, "abc", 3), -1);
  EXPECT_EQ(utMemCmpLen("abc", 3, "ab", 2), 1);
  EXPECT_EQ(utMemCmpLen("\xFF", 1, "a", 1), 1);
  EXPECT_EQ(utMemCmpLen("ab", 2, "ab", 2), 0);

  struct Case {
    const char* text;
    int result;
  };
  const Case words[] = {{"today", 1}, {" \t\r\nTODAY \n", 1}, {"ToDay", 1}, {"todays", 0},
                        {"tod", 0},   {"today x", 0},        {"", 0}};
  for (const Case& c : words) EXPECT_EQ(utWordEqNoCase(c.text, "today"), c.result) << c.text;
}

TEST_F(Text, BuiltInMapsAreTheSharedIsoTable) {
  EXPECT_EQ(cpUpperMap, kLatin1Upper.data());
  EXPECT_EQ(cpLowerMap, kLatin1Lower.data());
  EXPECT_EQ(kLatin1Upper[0xFF], 'Y');
  EXPECT_EQ(kLatin1Upper[0xF7], 0xF7);
  EXPECT_EQ(kLatin1Lower[0xD7], 0xD7);
  // The fixed map ignores the session's maps.
  const uint8_t* saved = cpUpperMap;
  static const std::array<uint8_t, 256> identity = [] {
    std::array<uint8_t, 256> m{};
    for (int i = 0; i < 256; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return m;
  }();
  cpUpperMap = identity.data();
  char out[8];
  char* end = utStrUpperFixed(out, sizeof out, "a\xFF\xF7\xE9");
  EXPECT_STREQ(out, "AY\xF7\xC9");
  EXPECT_EQ(end, out + 4);
  char session[8];
  utStrCpyUpperMb(session, sizeof session, "ab");
  EXPECT_STREQ(session, "ab");
  cpUpperMap = saved;
}

TEST_F(Text, InPlaceCaseMappingSkipsMultiByteCharacters) {
  SessionCodePage page(Cp::DoubleByte);
  // The trail byte "a" of the first character stays.
  std::string text = "\x82" "ab" + kLead;
  EXPECT_EQ(utStrUpperMb(text.data()), 4u);
  EXPECT_EQ(text, "\x82" "aB" + kLead);
  EXPECT_EQ(utStrMapInPlace(text.data()), 4u);
  EXPECT_EQ(text, "\x82" "ab" + kLead);
}

TEST_F(Text, DoubleByteCutsAndBoundaries) {
  SessionCodePage page(Cp::DoubleByte);
  struct Cut {
    std::string src;
    size_t n;
    std::string kept;
  };
  const Cut cuts[] = {
      {"a" + kWide + "b", 2, "a"},                  // between lead and trail: n - 1
      {"a" + kWide + "b", 3, "a" + kWide},
      {kLeadTrail + kLeadTrail, 3, kLeadTrail},     // trail bytes with lead values
      {kLeadTrail + kLeadTrail, 4, kLeadTrail + kLeadTrail},
      {kPipeTrail + "x", 2, kPipeTrail},
      {"x" + kLead, 5, "x"},                        // a lone lead at the end is dropped
      {"abc", 0, ""},
  };
  for (const Cut& c : cuts) {
    char out[16];
    EXPECT_EQ(utStrNCpyMb(out, c.src.c_str(), c.n), c.kept.size()) << c.n;
    EXPECT_EQ(std::string(out), c.kept) << c.n;
  }
  char out[16];
  EXPECT_EQ(utStrNCpyMbFill(out, ("a" + kWide).c_str(), 2, '?'), 2u);
  EXPECT_STREQ(out, "a?");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(utStrNCpyPad(out, ("a" + kWide).c_str(), 2), 1u);
  EXPECT_EQ(std::string(out, 3), std::string("a\0#", 3));  // no terminator of its own
  EXPECT_EQ(utStrPadCpy(out, ("a" + kWide).c_str(), 4), 3u);
  EXPECT_STREQ(out, ("a" + kWide + " ").c_str());
  EXPECT_EQ(utStrPadCpy(out, ("a" + kWide).c_str(), 2), 1u);
  EXPECT_STREQ(out, "a ");

  struct Boundary {
    std::string text;
    size_t at;
    int result;
  };
  const Boundary boundaries[] = {
      {"a" + kLead, 0, 1},                     // the start
      {"a" + kLead, 2, 0},                     // after a lone lead byte
      {"a" + kWide, 3, 1},
      {"a" + kWide, 2, 0},
      {kLeadTrail + kLeadTrail, 2, 1},
      {kLeadTrail + kLeadTrail, 1, 0},
      {kLeadTrail + kLeadTrail, 3, 0},
      {kLeadTrail + "a" + kLeadTrail, 5, 1},
  };
  for (const Boundary& b : boundaries) {
    EXPECT_EQ(utMbBoundary(b.text.c_str() + b.at, b.text.c_str()), b.result) << b.at;
    EXPECT_EQ(cpIsTrailByte(cpSessionCharTable, b.text.c_str() + b.at, b.text.c_str()), b.result);
  }
  // A lead byte before the NUL is a character of its own.
  EXPECT_EQ(utCharCount(("x" + kLead).c_str()), 2u);
  EXPECT_EQ(utStrCmpNoCase(("x" + kLead).c_str(), ("X" + kLead).c_str()), kCmpEqual);

  // "|" and "\" inside a double-byte character are not found.
  const std::string piped = kPipeTrail + "x|";
  EXPECT_EQ(utStrChrMb(piped.c_str(), '|'), piped.c_str() + 3);
  EXPECT_EQ(utStrChrIdx('|', piped.c_str()), 4);
  EXPECT_EQ(utStrChrIdx('\\', "\x82\\a"), 0);
  EXPECT_EQ(utMemChrMb(piped.c_str(), '|', 3), nullptr);
  EXPECT_EQ(utStrPBrkMb("|x", piped.c_str()), 3);
  EXPECT_EQ(utStrFindChar(kPipeTrail.c_str(), ("a" + kPipeTrail).c_str()), 2);
  EXPECT_EQ(utStrCountChar(kLeadTrail.c_str(), (kLeadTrail + "a" + kLeadTrail).c_str()), 2);
  // Trailing "|" characters are dropped, the trail byte "|" is not one.
  const std::string trailing = "a" + kPipeTrail + "||";
  EXPECT_EQ(utSkipTrailingCharMb(trailing.c_str(), '|', 5), trailing.c_str() + 1);
  EXPECT_EQ(utSkipTrailingCharMb(trailing.c_str(), '|', 2), trailing.c_str());
  EXPECT_EQ(utSkipTrailingCharMb("||", '|', 2), nullptr);
}

TEST_F(Text, ByteAttributesFollowTheSessionTable) {
  EXPECT_EQ(cpByteLength(0x82), 0);
  EXPECT_EQ(cpByteAttr('1'), 1);  // without a table every byte counts as a letter
  SessionCodePage page(Cp::DoubleByte);
  EXPECT_EQ(cpByteLength(0x82), 1);
  EXPECT_EQ(cpByteType('|'), 1);
  EXPECT_EQ(cpByteType(0x20), 0);
  EXPECT_EQ(cpByteAttr('1'), 0);
  EXPECT_EQ(utIsOdd(3), 1);
  EXPECT_EQ(utIsOdd(4), 0);
}

TEST_F(Text, DisplayWidths) {
  struct Case {
    Cp cp;
    std::string text;
    size_t columns;
  };
  const Case cases[] = {
      {Cp::Utf8, utf8(0x3042), 2},           // lead E3
      {Cp::Utf8, utf8(0xE9), 1},             // lead C3
      {Cp::Utf8, utf8(0xFF71), 1},           // half-width katakana
      {Cp::Utf8, utf8(0xFF21), 2},           // full-width A
      {Cp::Utf8, utf8(0xFF41) + "ab", 4},
      {Cp::Utf8, "\xF0\x9F\x98\x80", 2},     // longer than the runtime's characters
      {Cp::DoubleByte, kWide + "a", 3},
      {Cp::DoubleByte, kNarrow, 1},
      {Cp::Latin1, "\xE9\xE9", 2},
      {Cp::None, utf8(0x3042), 3},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    EXPECT_EQ(utMbStrLen(c.text.c_str()), c.columns) << cp_name(c.cp) << " " << c.text;
  }
  EXPECT_EQ(utMbStrLen(nullptr), 0u);
}

TEST_F(Text, Utf8CaseMappingThroughThePagedTable) {
  SessionCodePage page(Cp::Utf8);
  struct Case {
    uint32_t lower;
    uint32_t upper;
  };
  const Case cases[] = {
      {'a', 'A'},         // row 0
      {0xE9, 0xC9},       // a two-byte row
      {0x1E01, 0x1E00},   // lead E1
      {0x2170, 0x2160},   // lead E2
      {0xFF41, 0xFF21},   // lead EF
      {0x3042, 0x3042},   // no case: left alone
      {'1', '1'},
  };
  for (const Case& c : cases) {
    char out[16];
    utStrNUpperCp(out, utf8(c.lower).c_str(), 8);
    EXPECT_EQ(std::string(out), utf8(c.upper)) << std::hex << c.lower;
    cpConvertStr(out, utf8(c.upper).c_str(), 8, nullptr, nullptr);
    EXPECT_EQ(std::string(out), c.lower == 0x3042 ? utf8(0x3042) : utf8(c.lower)) << std::hex << c.upper;
  }
  // A four-byte sequence is copied whole and unchanged.
  char out[16];
  utStrNUpperCp(out, "\xF0\x9F\x98\x80" "a", 8);
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80" "A");
  // utStrNUpperCp writes the character that starts before n whole;
  // cpConvertStr stops before one that would pass n.
  const std::string mixed = "a" + utf8(0xC9);
  EXPECT_EQ(utStrNUpperCp(out, mixed.c_str(), 2), 3u);
  EXPECT_EQ(std::string(out), "A" + utf8(0xC9));
  EXPECT_EQ(cpConvertStr(out, mixed.c_str(), 2, nullptr, nullptr), 1u);
  EXPECT_STREQ(out, "a");
  // The case-folding copy also takes a character table of its own.
  SessionCodePage none(Cp::None);
  const CpCharTable utf8Chars = dvztest::utf8_table();
  static const dvztest::Utf8CaseTable cases8;
  EXPECT_EQ(cpConvertStr(out, utf8(0xFF21).c_str(), 8, &utf8Chars, cases8.get()), 3u);
  EXPECT_EQ(std::string(out), utf8(0xFF41));
}

TEST_F(Text, CaseFoldingCopiesOutsideUtf8) {
  struct Case {
    Cp cp;
    std::string src;
    size_t n;
    std::string upper;
    std::string lower;
  };
  const Case cases[] = {
      {Cp::None, "aB\xE9", 8, "AB\xC9", "ab\xE9"},
      {Cp::None, "abc", 2, "AB", "ab"},
      {Cp::DoubleByte, "a" + kWide + "B", 8, "A" + kWide + "B", "a" + kWide + "b"},
      {Cp::DoubleByte, "a" + kWide, 2, "A", "a"},  // a character that would pass n stays out
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    char out[16];
    utStrNUpperCp(out, c.src.c_str(), c.n);
    EXPECT_EQ(std::string(out), c.upper) << cp_name(c.cp);
    cpConvertStr(out, c.src.c_str(), c.n, nullptr, nullptr);
    EXPECT_EQ(std::string(out), c.lower) << cp_name(c.cp);
  }
}

// The copies that had no limit take the destination's size: they never
// write past it and never leave part of a character.
TEST_F(Text, BoundedCopiesStayInsideTheirSize) {
  struct Case {
    Cp cp;
    std::string src;
    size_t size;
    std::string upper;  // utStrCpyUpperMb and utStrCpyEnd (not upper-cased)
    std::string copy;
  };
  const Case cases[] = {
      {Cp::None, "abc", 4, "ABC", "abc"},
      {Cp::None, "abcdef", 4, "ABC", "abc"},
      {Cp::Utf8, "a" + utf8(0xE9), 3, "A", "a"},
      {Cp::Utf8, "a" + utf8(0x3042), 4, "A", "a"},
      {Cp::Utf8, "a" + utf8(0x3042), 5, "A" + utf8(0x3042), "a" + utf8(0x3042)},
      {Cp::DoubleByte, "ab" + kWide, 4, "AB", "ab"},
      {Cp::DoubleByte, "a" + kWide, 4, "A" + kWide, "a" + kWide},
      {Cp::Latin1, "x", 1, "", ""},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    Exact upper(c.size);
    EXPECT_EQ(utStrCpyUpperMb(upper.data.get(), c.size, c.src.c_str()), c.upper.size()) << c.src;
    EXPECT_EQ(std::string(upper.data.get()), c.upper);
    Exact copy(c.size);
    char* end = utStrCpyEnd(copy.data.get(), c.size, c.src.c_str());
    EXPECT_EQ(std::string(copy.data.get()), c.copy);
    EXPECT_EQ(end, copy.data.get() + c.copy.size());
    // Without the terminator the whole size is text.
    Exact bare(c.size - 1);
    char* bareEnd = utStrCpyRetEnd(bare.data.get(), c.size - 1, c.src.c_str());
    EXPECT_EQ(std::string(bare.data.get(), static_cast<size_t>(bareEnd - bare.data.get())), c.copy) << c.src;
  }
  char none[1] = {'#'};
  EXPECT_EQ(utStrCpyEnd(none, 0, "abc"), none);
  EXPECT_EQ(none[0], '#');
  char bounded[4];
  EXPECT_EQ(utStrCpyBounded(bounded, "abcdef", bounded + 4), bounded + 4);
  EXPECT_EQ(std::string(bounded, 4), "abcd");
}

// A lead byte whose sequence the text's end cuts is read up to the NUL and
// never beyond (the buffers end right after the NUL).
TEST_F(Text, CutSequencesAtTheEndAreNotReadPast) {
  const std::string texts[] = {"a\xF0\x9F", "a\xE3\x81", "a\xC3", "\xE3"};
  for (const std::string& text : texts) {
    SessionCodePage page(Cp::Utf8);
    Exact t(text.size() + 1);
    std::memcpy(t.data.get(), text.c_str(), text.size() + 1);
    EXPECT_EQ(utBytesToChars(t.data.get(), text.size()), utCharCount(t.data.get()));
    EXPECT_GT(utMbStrLen(t.data.get()), 0u);
    char out[16];
    EXPECT_EQ(utStrNUpperCp(out, t.data.get(), 8), text.size());
    EXPECT_EQ(cpConvertStr(out, t.data.get(), 8, nullptr, nullptr), text.size());
    EXPECT_EQ(utStrCmpNoCase(t.data.get(), t.data.get()), kCmpEqual);
    EXPECT_EQ(utStrCollateN(t.data.get(), t.data.get(), 8), 0);
    EXPECT_EQ(utCharsToBytesZ(t.data.get(), 9), text.size());
  }
}

TEST_F(Text, SmallHelpers) {
  char text[] = "abc";
  EXPECT_EQ(utStrLen(text), 3u);
  EXPECT_EQ(utStrEnd(text), text + 3);
  char area[4] = {1, 2, 3, 4};
  EXPECT_EQ(utMemFill(area, 3, 'x'), area + 3);
  EXPECT_EQ(std::string(area, 4), "xxx\x04");
  utMemZero(area, 4);
  EXPECT_EQ(utSkipChar(area, 0, 4), nullptr);
  area[2] = 'y';
  EXPECT_EQ(utSkipChar(area, 0, 4), area + 2);
}

TEST_F(Text, CountingCharactersBytesAndColumns) {
  struct Case {
    Cp cp;
    std::string text;
    size_t characters;
    size_t bytesOfTwo;    // utCharsToBytesZ(text, 2)
    size_t offset;        // a byte offset for utMbAdjust
    size_t index;         // the character that holds it
    size_t threeColumns;  // utMbCharsToBytes2(text, 0, 3)
  };
  const Case cases[] = {
      {Cp::None, "abcd", 4, 2, 3, 3, 3},
      {Cp::Latin1, "ab", 2, 2, 1, 1, 2},
      {Cp::DoubleByte, kWide + "a" + kWide, 3, 3, 4, 2, 3},
      {Cp::DoubleByte, "a" + kNarrow + kWide, 3, 3, 2, 1, 3},
      {Cp::Utf8, utf8(0x3042) + "a" + utf8(0xE9), 3, 4, 2, 0, 4},
      {Cp::Utf8, utf8(0xE9) + utf8(0x3042) + "b", 3, 5, 5, 2, 5},
      {Cp::Utf8, "\xF0\x9F\x98\x80" "a", 2, 5, 3, 0, 5},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    const char* t = c.text.c_str();
    EXPECT_EQ(utCharCount(t), c.characters) << cp_name(c.cp) << " " << c.text;
    EXPECT_EQ(utBytesToChars(t, c.text.size()), c.characters) << cp_name(c.cp);
    EXPECT_EQ(utCharsToBytesZ(t, 2), c.bytesOfTwo) << cp_name(c.cp) << " " << c.text;
    EXPECT_EQ(utCharsToBytesZ(t, 99), c.text.size());
    EXPECT_EQ(utMbAdjust(t, c.offset), c.index) << cp_name(c.cp) << " " << c.text;
    EXPECT_EQ(utMbCharsToBytes2(t, 0, 3), c.threeColumns) << cp_name(c.cp) << " " << c.text;
    EXPECT_EQ(utMbCharsToBytes(t, 0, c.characters), c.text.size());
  }
  EXPECT_EQ(utCharsToBytesZ(nullptr, 7), 7u);
  EXPECT_EQ(utBytesToChars(nullptr, 7), 7u);
  {
    SessionCodePage page(Cp::Utf8);
    // Characters past the end count one byte each.
    EXPECT_EQ(utMbCharsToBytes(("a" + utf8(0xE9)).c_str(), 1, 3), 4u);
    EXPECT_EQ(utMbCharsToBytes2(("a" + utf8(0x3042)).c_str(), 1, 1), 0u);
  }
  EXPECT_EQ(utMbCharsToBytes("abc", 1, 5), 2u);
}

}  // namespace
