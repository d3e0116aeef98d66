// Random texts and formats through the parsers and the formatters: every
// call ends with a value or a refusal that leaves the cell without an
// ordinary value, and nothing is read or written out of bounds (the
// sanitizers watch every case).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;

class ParserRobustness : public dvztest::ValuesTest {};

// A length of 0 to longest, both included, then one draw for each character. The engine comes by
// reference, so each call carries on the seeded sequence; the alphabet must not be empty, as its
// size is a divisor.
std::string randomText(std::mt19937_64& random, const std::string& alphabet, size_t longest) {
  size_t length = random() % (longest + 1);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
  return text;
}

TEST_F(ParserRobustness, RandomTextsEndInAValueOrARefusal) {
  std::mt19937_64 random(629);
  const std::string numberChars = "0123456789.,+-* ()CRDBxz";
  const std::string dateChars = "0123456789/-. ";
  const std::string formatChars = "9zZ*><.,+-()CRDBX!xan~0123 /";
  const int types[] = {kTypeDecimal, kTypeInteger, kTypeDate, kTypeLogical, kTypeRaw, kTypeCharacter};
  for (int i = 0; i < 20000; ++i) {
    dvzfake::reset();
    int type = types[i % 6];
    std::string text = randomText(random, type == kTypeDate ? dateChars : numberChars, 70);
    std::string format = randomText(random, formatChars, 24);
    BigCell cell(60);
    cell->type = static_cast<uint8_t>(type);
    cell->flags = 0;
    // A random format is used only where fmValidate accepts it, and never for dates and RAW
    // values. The reset that follows drops what the validation may have reported, so the messages
    // checked below are those of valFromString.
    bool useFormat = (type == kTypeDecimal || type == kTypeInteger || type == kTypeLogical ||
                      type == kTypeCharacter) && fmValidate(type, format.c_str()) == 0;
    dvzfake::reset();
    int status = valFromString(cell.get(), text.c_str(), useFormat ? format.c_str() : nullptr, i % 2);
    if (status != 0) {
      // A refusal has one shape: status 2, the flags exactly kCellUnknown and at least one
      // message.
      ASSERT_EQ(status, 2) << text << " / " << format;
      ASSERT_EQ(cell->flags, kCellUnknown) << text << " / " << format;
      ASSERT_FALSE(dvzfake::message_numbers().empty()) << text << " / " << format;
    }
    if (status == 0 && valHasValue(cell.get()) && type != kTypeRaw) {
      // Whatever was read shows through a format of its type or gives "?".
      std::string show = useFormat ? format : (type == kTypeDate ? "99/99/9999" : type == kTypeLogical ? "yes/no"
                                                : type == kTypeCharacter ? "x(70)" : "->>>,>>>,>>>,>>9.99<<<<<");
      // At least one column, and one byte more for the NUL. valFormat must then fill exactly width
      // characters, so a shorter text fails as well as a longer one.
      int width = std::max(fmFormatLength(type, show.c_str()), 1);
      std::string out(static_cast<size_t>(width) + 1, '\0');
      valFormat(cell.get(), out.data(), width, show.c_str(), false, true);
      ASSERT_EQ(std::strlen(out.c_str()), static_cast<size_t>(width)) << text << " / " << show;
    }
  }
}

TEST_F(ParserRobustness, RandomFormatsForDecimals) {
  std::mt19937_64 random(22);
  const std::string formatChars = "9zZ*><.,+-()CRDB $";
  for (int i = 0; i < 20000; ++i) {
    std::string format = randomText(random, formatChars, 20);
    BigCell cell(60);
    // Whole parts from -1000000 to 999999 and up to three decimals, such as -5.42.
    putDecimal(cell.get(), std::to_string(static_cast<int64_t>(random() % 2000000) - 1000000) + "." +
                               std::to_string(random() % 1000));
    // The formats are not validated first, so decFormat may refuse with null. What it returns can
    // be no longer than the format, which is what the buffer has room for besides the NUL.
    std::string out(format.size() + 1, '\0');
    if (char* shown = decFormat(cell.get(), out.data(), format.c_str(), false)) {
      ASSERT_LE(std::strlen(shown), format.size()) << format;
    }
  }
}

}  // namespace
