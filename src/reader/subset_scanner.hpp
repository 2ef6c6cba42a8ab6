#pragma once

// The reader's second event source beside expat: a scanner of its own for the documents most
// input is made of, several times quicker than expat on them. It reads a whole document held in
// memory, and only one that stays inside its subset:
//
//   - UTF-8 (a byte-order mark allowed), or declared US-ASCII with no byte from 0x80 on;
//   - an XML declaration, if any, of version 1.0 naming one of those encodings;
//   - no document type declaration, or one that names its external subset, which expat never
//     reads, or nothing, and whose internal subset, if any, holds comments, processing
//     instructions, and entity, element, attribute-list and notation declarations, but no
//     parameter-entity reference;
//   - references to the five predefined entities, to characters, and to the entities the
//     internal subset declares: one with a value is read in place of its reference, as content or
//     as part of an attribute's value, one from outside is skipped in content as expat skips it;
//     any other reference is left to expat;
//   - names of ASCII characters only.
//
// Inside the subset it checks every well-formedness rule expat checks: nesting and end tags, one
// root, unique attributes, quoted values without '<', character and UTF-8 validity, "]]>" in text,
// "--" in comments, processing-instruction targets, the declarations' grammar, entities' values,
// references to valid characters, entities' content balanced and never referencing itself. It
// normalizes line ends and attribute values as expat does (the declared attributes' defaults
// added, the spaces of tokenized ones collapsed), so its events are expat's. Anything else,
// outside the subset or malformed, it gives up on: the caller forgets the events given so far and
// has expat read the document from its start, so every error, message and position is expat's.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/attribute_view.hpp"

namespace orvane::detail {

// What the scanner reports, in document order. Every view is valid during the call only.
class ScannerEvents {
 public:
  virtual ~ScannerEvents() = default;
  // The attributes in document order, as expat gives them but for the NUL that ends each of
  // expat's names and values: a value that needed no normalization is a view into the document.
  virtual void startElement(std::string_view name, AttributeViews attributes) = 0;
  virtual void endElement(std::string_view name) = 0;
  // Character data, CDATA sections' included, in pieces that may be cut elsewhere than expat
  // cuts them: only the text of consecutive pieces together is expat's.
  virtual void characters(std::string_view text) = 0;
  // Characters that stand in the document as they are given, so that the view stays valid for the
  // whole scan (a tree builder keeps such a view rather than a copy).
  void charactersInDocument(std::string_view text) { characters(text); }
  virtual void comment(std::string_view text) = 0;
  virtual void processingInstruction(std::string_view target, std::string_view data) = 0;
  // A document type declaration was met: where expat tells of it, as its internal subset opens
  // (before the comments and instructions in it), or at its end when it has none. Gives whether
  // the scan is to go on: where such a document is left to expat anyway, the scan of the rest is
  // spared and the scanner hands it over at once.
  virtual bool documentType() { return true; }
};

class TreeBuilder;

class SubsetScanner {
 public:
  enum class Outcome {
    Read,      // the document is well-formed and every event has been given
    HandOver,  // outside the subset or malformed: expat must read it, from its start
  };

  // expat's protection against entity amplification starts to judge a document once the bytes it
  // read and expanded reach this many, unless told another number.
  static constexpr std::uint64_t kExpatAmplificationThreshold = std::uint64_t{8} << 20;

  // Reads document, giving its events as it goes. The scanner keeps its buffers from one scan to
  // the next, so one scanner reading many documents allocates only for the first. It expands
  // entities only while the bytes read and expanded stay well below amplificationThreshold, so
  // that expat's protection, which judges nothing under it, could not have stopped the document.
  Outcome scan(std::string_view document, ScannerEvents& events,
               std::uint64_t amplificationThreshold = kExpatAmplificationThreshold);
  // The same scan giving its events straight to a tree builder, with calls the compiler sees
  // through: the most common reader of all is spared a virtual call per event, and the text it
  // keeps is a view into the document until it is copied into the tree. Once stopped is set, no
  // event reaches the builder.
  Outcome scan(std::string_view document, TreeBuilder& builder, const bool& stopped,
               std::uint64_t amplificationThreshold = kExpatAmplificationThreshold);

  // The scanner the calling thread keeps between parses, with its buffers grown: each parse of a
  // small document would otherwise grow them from nothing, and malloc serve the larger ones only
  // after putting the last tree's freed blocks back together. A parse started inside another on
  // the same thread gets a scanner of its own.
  class OfThisThread {
   public:
    OfThisThread();
    OfThisThread(const OfThisThread&) = delete;
    OfThisThread& operator=(const OfThisThread&) = delete;
    ~OfThisThread();
    SubsetScanner& operator*() const noexcept { return *scanner_; }
    SubsetScanner* operator->() const noexcept { return scanner_.get(); }

   private:
    std::unique_ptr<SubsetScanner> scanner_;
  };

 private:
  // The bytes its buffers hold on to; a scanner kept for the next parse holds at most a bound.
  std::size_t keptBytes() const noexcept;
  // Forgets the last document: its open elements and its entities.
  void clear() noexcept;

  template <typename Events>
  friend class SubsetScan;

  // Bytes appended without a string's bookkeeping: a start tag copies the few values that
  // references or line ends change, and that bookkeeping would cost more than the copying.
  class Text {
   public:
    void clear() noexcept { size_ = 0; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    const char* data() const noexcept { return data_.get(); }
    void append(const char* bytes, std::size_t count) {
      if (count == 0) return;
      if (capacity_ - size_ < count) grow(count);
      std::memcpy(data_.get() + size_, bytes, count);
      size_ += count;
    }
    void push_back(char c) {
      if (size_ == capacity_) grow(1);
      data_[size_++] = c;
    }

   private:
    void grow(std::size_t count);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  std::vector<std::string_view> open_;  // names of the open elements, innermost last
  // The attributes of the start tag being read. A value that references or line ends change is
  // written into valueText_, which may move as it grows, so its view is made when the tag is
  // given: until then normalized_ tells where it is.
  struct NormalizedValue {
    std::size_t attribute;  // its index in attributes_
    std::size_t offset;     // in valueText_
    std::size_t size;
  };
  std::vector<AttributeView> attributes_;
  std::vector<NormalizedValue> normalized_;
  Text valueText_;
  // The general entities the internal subset declares, the first declaration of each name
  // (expat keeps that one). A value that character references or line ends change is written
  // into entityText_, which may move while the subset is read and stays as it is after, valid
  // for the whole scan as the document's own text is.
  struct DeclaredEntity {
    enum class Kind : std::uint8_t { Internal, External, Unparsed };
    std::string_view name;
    // What a reference to an internal one reads: a view into the document, or, rewritten, the
    // place of the text in entityText_.
    std::string_view text;
    std::size_t offset = 0;
    std::size_t size = 0;
    Kind kind = Kind::Internal;
    bool rewritten = false;
    bool open = false;  // its text is being read
  };
  std::vector<DeclaredEntity> entities_;
  // The attributes the internal subset declares, the first declaration of each (element,
  // attribute) pair, in their order. A default value lies in entityText_ until its view is made.
  struct DeclaredAttribute {
    std::string_view element;
    std::string_view name;
    std::string_view value;  // the default, normalized as its type has it
    std::size_t offset = 0;
    std::size_t size = 0;
    bool hasDefault = false;
    bool tokenized = false;  // of another type than CDATA: its values' spaces are collapsed
  };
  std::vector<DeclaredAttribute> declaredAttributes_;
  Text collapsedText_;  // the values of a start tag whose declared type collapses their spaces
  std::string entityText_;
  // The entities being read, one within the other, innermost last, with where the reading goes
  // back to at the end of each.
  struct OpenEntity {
    DeclaredEntity* entity;
    const char* resumeAt;
    const char* end;
    std::size_t base;  // the elements open at its reference
    bool asciiOnly;
  };
  std::vector<OpenEntity> openEntities_;
  std::vector<std::uint32_t> nameTable_;  // the attribute names of a tag that has many
  std::string scratch_;  // a comment's or instruction's text, when its line ends are rewritten
};

}  // namespace orvane::detail
