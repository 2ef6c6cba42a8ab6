#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system.hpp"

namespace orvane {
namespace {

// ---------------------------------------------------------------------------------------------
// Decimal text to double: the C library's conversion must give what std::from_chars gives
// (libstdc++), so JSON numbers read the same whichever standard library the build uses.

struct DecimalCase {
  std::string text;
  std::uint64_t bits;  // of the double libstdc++'s std::from_chars makes of the text
};

std::vector<DecimalCase> hardDecimals() {
  const std::string zeros(400, '0');
  return {
      {"0.1", 0x3fb999999999999a},
      {"0.30000000000000004", 0x3fd3333333333334},
      // Close to halfway between two doubles, where a conversion in doubles alone goes wrong.
      {"1e23", 0x44b52d02c7e14af6},
      {"8.533e+68", 0x4e3fa69165a8eea2},
      {"4.1006e-184", 0x19dbe0d1c7ea60c9},
      {"9.998e+307", 0x7fe1cc0a350ca87b},
      {"9.9538452227e-280", 0x0602117ae45cde43},
      {"6.47660115e-260", 0x0a1fdd9e333badad},
      {"7.4e+47", 0x49e033d7eca0adef},
      {"5.92e+48", 0x4a1033d7eca0adef},
      {"7.35e+66", 0x4dd172b70eababa9},
      {"8.32116e+55", 0x4b8b2628393e02cd},
      // Exactly halfway: to the even neighbour; a last digit far out tips it up.
      {"9007199254740993.0", 0x4340000000000000},
      {"9007199254740995.0", 0x4340000000000002},
      {"9007199254740993.0" + std::string(300, '0') + "1", 0x4340000000000001},
      {"1.00000000000000011102230246251565404236316680908203125", 0x3ff0000000000000},
      {"1.00000000000000011102230246251565404236316680908203126", 0x3ff0000000000001},
      {"123456789012345678901234567890e-10", 0x43e56a95319d63e1},
      // The edges of the subnormals and of the largest double.
      {"2.2250738585072011e-308", 0x000fffffffffffff},
      {"2.2250738585072012e-308", 0x0010000000000000},
      {"2.2250738585072014e-308", 0x0010000000000000},
      {"2.4703282292062327e-324", 0x0000000000000000},
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"4.9406564584124654e-324", 0x0000000000000001},
      {"1.7976931348623157e308", 0x7fefffffffffffff},
      {"1.7976931348623158e308", 0x7fefffffffffffff},
      {"1.7976931348623159e308", 0x7ff0000000000000},
      // Zeros, and numbers beyond a double's range: zero or infinity of their sign.
      {"-0.0", 0x8000000000000000},
      {"0e99999999999999999999", 0x0000000000000000},
      {"1e-400", 0x0000000000000000},
      {"-1e-400", 0x8000000000000000},
      {"1e-99999999999999999999", 0x0000000000000000},
      {"0." + zeros + "1", 0x0000000000000000},
      {"-0." + zeros + "1", 0x8000000000000000},
      {"1e400", 0x7ff0000000000000},
      {"-1e400", 0xfff0000000000000},
      {"1e99999999999999999999", 0x7ff0000000000000},
      {"1" + zeros + "e-5", 0x7ff0000000000000},
  };
}

TEST(DecimalToDouble, HardCasesGiveTheDoublesOfTheStandardLibrary) {
  for (const DecimalCase& test : hardDecimals()) {
    std::string shown = test.text.substr(0, 60);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(platform::decimalToDoubleInC(test.text)), test.bits)
        << shown;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(platform::portableDecimalToDouble(test.text)), test.bits)
        << shown;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(platform::decimalToDouble(test.text)), test.bits)
        << shown;
  }
}

TEST(DecimalToDouble, ReadsTheTextAloneNotWhatFollowsIt) {
  // A number read out of a larger text is followed by characters that are not its own.
  std::string_view text = "[2.5e3123]";
  EXPECT_EQ(platform::decimalToDoubleInC(text.substr(1, 5)), 2.5e3);
  std::string longer = "0." + std::string(100, '0') + "1e100";
  EXPECT_EQ(platform::decimalToDoubleInC(std::string_view(longer).substr(0, longer.size() - 2)),
            1e-100);
}

#if ORVANE_HAVE_FLOATING_FROM_CHARS
// Texts of a double d: the shortest that reads back as d, 17 digits, and its halfway point to
// the next double written exactly, then nudged just below and just above.
std::vector<std::string> textsAround(double d) {
  std::vector<std::string> texts;
  char buffer[1024];
  auto text = [&](auto number, auto... format) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format...);
    return std::string(buffer, result.ptr);
  };
  texts.push_back(text(d));
  texts.push_back(text(d, std::chars_format::scientific, 16));
  double next = std::nextafter(d, std::numeric_limits<double>::infinity());
  if (std::isfinite(next)) {
    // A long double holds the halfway point exactly; 800 digits write it out in full.
    long double halfway = (static_cast<long double>(d) + next) / 2;
    std::string exact = text(halfway, std::chars_format::scientific, 800);
    std::size_t exponent = exact.find('e');
    std::size_t last = exact.find_last_not_of('0', exponent - 1);
    std::string digits = exact.substr(0, last + 1);  // ends in 5, as a halfway point does
    texts.push_back(digits + exact.substr(exponent));
    texts.push_back(digits.substr(0, last) + "49999" + exact.substr(exponent));
    texts.push_back(digits + "00001" + exact.substr(exponent));
  }
  return texts;
}

// Short decimal texts, as prices and measures are written: up to 17 digits, a point among them
// or an exponent, around the limits of the quick conversion (15 digits, powers of ten to 22).
std::vector<std::string> shortDecimals(std::mt19937_64& random) {
  std::uniform_int_distribution<int> digitCount(1, 17), exponent(-26, 26), digit(0, 9);
  std::string digits;
  int count = digitCount(random);
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + digit(random));
  int point = std::uniform_int_distribution<int>(0, count)(random);
  std::string pointed = "-";
  pointed.append(digits, 0, point).append(".").append(digits, point).append("0");
  return {digits + "e" + std::to_string(exponent(random)), pointed};
}

void expectTheStandardLibrarysDouble(const std::string& text) {
  double expected = 0;
  std::from_chars(text.data(), text.data() + text.size(), expected);
  ASSERT_EQ(std::bit_cast<std::uint64_t>(platform::decimalToDoubleInC(text)),
            std::bit_cast<std::uint64_t>(expected))
      << text;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(platform::portableDecimalToDouble(text)),
            std::bit_cast<std::uint64_t>(expected))
      << text;
}

#endif

TEST(DecimalToDouble, AgreesWithTheStandardLibraryAcrossEveryMagnitude) {
#if ORVANE_HAVE_FLOATING_FROM_CHARS
  std::mt19937_64 random(19);
  std::uniform_int_distribution<std::uint64_t> finite(0, 0x7fefffffffffffff);
  for (int i = 0; i < 20000; ++i) {
    double d = std::bit_cast<double>(finite(random));
    for (const std::string& text : textsAround(d)) expectTheStandardLibrarysDouble(text);
    for (const std::string& text : shortDecimals(random)) expectTheStandardLibrarysDouble(text);
  }
#else
  GTEST_SKIP() << "this standard library has no std::from_chars for doubles to compare with";
#endif
}

// ---------------------------------------------------------------------------------------------
// Cores

TEST(AllowedCores, AtLeastOneAndNoMoreThanTheMachineHas) {
  std::size_t cores = platform::allowedCores();
  EXPECT_GE(cores, 1u);
  unsigned machine = std::thread::hardware_concurrency();
  if (machine != 0) {
    EXPECT_LE(cores, machine);
  }
}

}  // namespace
}  // namespace orvane
