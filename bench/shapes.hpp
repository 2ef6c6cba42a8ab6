#pragma once

// Generated XML documents of a chosen size and shape, for benchmarks. Header-only and
// deterministic: the same shape, size and seed always give the same bytes.
//
//   records          many small records, each with attributes and a few text children
//   text-heavy       sections of long paragraphs; most bytes are character data
//   attribute-heavy  empty elements carrying a dozen attributes each
//   deep             chains of elements nested kDeepChainLevels deep, each level with an
//                    attribute, the innermost with text
//   wide             one element whose children carry kWideDistinctNames distinct names (past
//                    that many children the names repeat, so later ones join arrays)
//
// Texts and attribute values hold a few characters that must be escaped (&, <, >, ") and some
// non-ASCII UTF-8, so that encoding paths are exercised as in real documents.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::bench {

enum class Shape { Records, TextHeavy, AttributeHeavy, Deep, Wide };

inline constexpr std::array<Shape, 5> kAllShapes = {
    Shape::Records, Shape::TextHeavy, Shape::AttributeHeavy, Shape::Deep, Shape::Wide};
inline constexpr std::size_t kDeepChainLevels = 1000;
inline constexpr std::size_t kWideDistinctNames = 100000;

inline std::string_view shapeName(Shape shape) {
  switch (shape) {
    case Shape::Records:
      return "records";
    case Shape::TextHeavy:
      return "text-heavy";
    case Shape::AttributeHeavy:
      return "attribute-heavy";
    case Shape::Deep:
      return "deep";
    case Shape::Wide:
      return "wide";
  }
  return "unknown";
}

namespace detail {

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound); bound must be above 0.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  bool chance(std::size_t percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

inline constexpr std::array<std::string_view, 32> kWords = {
    "alpha",  "bravo",  "charlie", "delta", "echo",    "foxtrot",  "golf",    "hotel",
    "india",  "juliet", "kilo",    "lima",  "mike",    "november", "oscar",   "papa",
    "quebec", "romeo",  "sierra",  "tango", "uniform", "victor",   "whiskey", "xray",
    "yankee", "zulu",   "café",    "naïve", "straße",  "東京",     "données", "ünïcode"};

// Already escaped, as they would stand in a document.
inline constexpr std::array<std::string_view, 4> kEscapedPieces = {"&amp;", "&lt;", "&gt;",
                                                                   "&quot;"};

class Writer {
 public:
  Writer(std::size_t targetBytes, std::uint64_t seed) : random_(seed) {
    out_.reserve(targetBytes + 4096);
  }
  Random& random() { return random_; }
  std::string& out() { return out_; }
  void append(std::string_view text) { out_ += text; }
  void appendNumber(std::size_t number) { out_ += std::to_string(number); }

  // A run of `count` words separated by spaces; now and then an escaped character stands among
  // them (escapePercent of the words are followed by one).
  void appendWords(std::size_t count, std::size_t escapePercent) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out_ += ' ';
      out_ += kWords[random_.below(kWords.size())];
      if (random_.chance(escapePercent)) {
        out_ += ' ';
        out_ += kEscapedPieces[random_.below(kEscapedPieces.size())];
      }
    }
  }
  void appendAttribute(std::string_view name, std::size_t words) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    appendWords(words, 5);
    out_ += '"';
  }
  void appendNumberAttribute(std::string_view name, std::size_t number) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    appendNumber(number);
    out_ += '"';
  }
  void appendTextElement(std::string_view name, std::size_t words, std::size_t escapePercent) {
    out_ += '<';
    out_ += name;
    out_ += '>';
    appendWords(words, escapePercent);
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

 private:
  Random random_;
  std::string out_;
};

// The names a record is written with; a namespaced document gives them prefixes.
struct RecordNames {
  std::string_view record = "record", id = "id", type = "type", status = "status";
  std::string_view name = "name", email = "email", score = "score", note = "note";
};

inline void appendRecord(Writer& w, std::size_t index, const RecordNames& names = {}) {
  Random& r = w.random();
  w.append("<");
  w.append(names.record);
  w.appendNumberAttribute(names.id, index);
  w.appendAttribute(names.type, 1);
  w.appendAttribute(names.status, 1);
  w.append(">");
  w.appendTextElement(names.name, 2 + r.below(2), 2);
  w.appendTextElement(names.email, 1, 0);
  w.append("<");
  w.append(names.score);
  w.append(">");
  w.appendNumber(r.below(1000));
  w.append("</");
  w.append(names.score);
  w.append(">");
  w.appendTextElement(names.note, 4 + r.below(8), 5);
  w.append("</");
  w.append(names.record);
  w.append(">\n");
}

inline void appendSection(Writer& w, std::size_t index) {
  Random& r = w.random();
  w.append("<section");
  w.appendNumberAttribute("n", index);
  w.append(">\n");
  w.appendTextElement("title", 3, 0);
  w.append("\n");
  std::size_t paragraphs = 2 + r.below(4);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    w.appendTextElement("para", 60 + r.below(200), 3);
    w.append("\n");
  }
  w.append("</section>\n");
}

inline void appendAttributeItem(Writer& w, std::size_t index) {
  static constexpr std::array<std::string_view, 12> kNames = {"id",    "kind",  "label", "lang",
                                                              "owner", "group", "state", "size",
                                                              "color", "shape", "rank",  "tag"};
  w.append("<item");
  w.appendNumberAttribute(kNames[0], index);
  for (std::size_t a = 1; a < kNames.size(); ++a) w.appendAttribute(kNames[a], 1 + a % 3);
  w.append("/>\n");
}

inline void appendChain(Writer& w) {
  for (std::size_t level = 0; level < kDeepChainLevels; ++level) {
    w.append("<level");
    w.appendNumberAttribute("d", level);
    w.append(">");
  }
  w.appendTextElement("leaf", 3, 5);
  for (std::size_t level = 0; level < kDeepChainLevels; ++level) w.append("</level>");
  w.append("\n");
}

inline void appendWideChild(Writer& w, std::size_t index) {
  std::string name = "field" + std::to_string(index % kWideDistinctNames);
  w.appendTextElement(name, 1 + w.random().below(2), 1);
}

}  // namespace detail

// A document of the given shape of about targetBytes bytes (it stops at the first whole unit
// past the target, so it is at most one record, section or chain longer).
inline std::string makeDocument(Shape shape, std::size_t targetBytes, std::uint64_t seed = 1) {
  detail::Writer w(targetBytes, seed);
  w.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::string_view top = shape == Shape::Records          ? "records"
                         : shape == Shape::TextHeavy      ? "document"
                         : shape == Shape::AttributeHeavy ? "items"
                         : shape == Shape::Deep           ? "chains"
                                                          : "wide";
  w.append("<");
  w.append(top);
  w.append(" generator=\"orvane-bench\">\n");
  for (std::size_t i = 0; w.out().size() < targetBytes; ++i) {
    switch (shape) {
      case Shape::Records:
        detail::appendRecord(w, i);
        break;
      case Shape::TextHeavy:
        detail::appendSection(w, i);
        break;
      case Shape::AttributeHeavy:
        detail::appendAttributeItem(w, i);
        break;
      case Shape::Deep:
        detail::appendChain(w);
        break;
      case Shape::Wide:
        detail::appendWideChild(w, i);
        break;
    }
  }
  w.append("</");
  w.append(top);
  w.append(">\n");
  return std::move(w.out());
}

}  // namespace orvane::bench
