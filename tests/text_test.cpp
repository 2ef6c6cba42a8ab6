/*
 * Judges random texts twice, with isXMLCharacterData and with a plain reference that walks one
 * UTF-8 sequence at a time, and demands the same verdict. The reference rests on readSequence and
 * decodeSequence, so it is only as right as they are. The generator starts from a fixed state, so
 * a failing text comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace {

using orvane::text::decodeSequence;
using orvane::text::isXMLCharacterData;
using orvane::text::readSequence;

// The check one character at a time, as its definition reads.
bool literalXMLCharacterData(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    // The remaining length goes along so that a sequence cut off by the end of the text, such as a
    // lone C3, is judged without reading past it.
    orvane::text::Sequence sequence = readSequence(bytes + at, text.size() - at);
    if (!sequence.valid) return false;
    char32_t c = decodeSequence(bytes + at, sequence.length);
    // 0x7F passes: XML 1.0 forbids only the controls below 0x20, save these three.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // Both are well-formed UTF-8 (EF BF BE and EF BF BF), so only the decoded value tells them
    // apart.
    if (c == 0xFFFE || c == 0xFFFF) return false;
    at += sequence.length;
  }
  return true;
}

// Texts made of good and bad pieces in every order and at every place within and across blocks
// of sixteen bytes, judged as the literal check judges them.
TEST(XMLCharacterData, JudgesAsTheLiteralCheck) {
  // The first sixteen are good.
  const std::string_view pieces[] = {"a",
                                     "bcdefgh",
                                     "\t",
                                     "\n",
                                     "\r",
                                     "\x7F",
                                     "\xC3\xA9",
                                     "\xC2\x80",
                                     "\xDF\xBF",
                                     "\xE6\x97\xA5",
                                     "\xE1\x80\x80",
                                     "\xEC\xBF\xBF",
                                     "\xEE\x80\x80",
                                     "\xE0\xA0\x80",
                                     "\xED\x9F\xBF",
                                     "\xEF\xBF\xBD",
                                     "\xF0\x9F\x98\x80",
                                     "\xF4\x8F\xBF\xBF",
                                     "\x01",
                                     "\x1F",
                                     "\xE0\x9F\xBF",
                                     "\xED\xA0\x80",
                                     "\xEF\xBF\xBE",
                                     "\xEF\xBF\xBF",
                                     "\xF4\x90\x80\x80",
                                     "\xF0\x8F\xBF\xBF",
                                     "\xC0\xAF",
                                     "\xC1\xBF",
                                     "\xF5\x80\x80\x80",
                                     "\xFF",
                                     "\x80",
                                     "\xBF",
                                     "\xE6\x97",
                                     "\xC3",
                                     "\xF0\x9F\x98"};
  constexpr std::size_t kCount = sizeof pieces / sizeof pieces[0];
  std::uint64_t state = 1;
  auto next = [&] {
    // Arithmetic wraps modulo 2 to the 64th. The low bits of such a generator repeat quickly, so
    // the shift drops 33 of them.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  std::size_t good = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const std::size_t length = next() % 24;
    // Mostly good pieces, so that a bad one stands among many good ones.
    for (std::size_t i = 0; i < length; ++i) {
      // 17 of the 35 pieces are bad, so about one pick in twenty (0.1 * 17 / 35) is.
      text += pieces[next() % 100 < 90 ? next() % 16 : next() % kCount];
    }
    // The pieces cannot give the verdict: C3 followed by 80 joins into a good character.
    const bool expected = literalXMLCharacterData(text);
    good += expected;
    ASSERT_EQ(isXMLCharacterData(text), expected) << testing::PrintToString(text);
  }
  // Keeps the comparison from passing on texts that are nearly all good or all bad.
  EXPECT_GT(good, 5000u);
  EXPECT_LT(good, 35000u);
}

}  // namespace
