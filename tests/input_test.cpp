// Input sources: compressed input recognised by its first bytes and decompressed as it is read,
// streams one after another, data cut short or corrupt, and sources that fail.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <orvane/orvane.hpp>
#include <string>
#include <thread>
#include <vector>

#include "compress.hpp"

namespace {

using namespace orvane::test;

using orvane::Compression;
using orvane::Dictionary;
using orvane::InputSource;
using orvane::Value;
using orvane::XMLParseError;
using orvane::XMLParser;

// --- sources ------------------------------------------------------------------------------------

// Bytes in memory handed out a few at a time, so every boundary inside the formats is met; fails
// with its own error once failAfter bytes are out, when that is set.
class MemorySource final : public InputSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t piece = 7,
                        std::size_t failAfter = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), failAfter_(failAfter) {}

  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    if (at_ >= failAfter_) {
      error.code = 77;
      error.message = "source failed";
      return std::nullopt;
    }
    std::size_t count = std::min({buffer.size(), piece_, bytes_.size() - at_, failAfter_ - at_});
    std::memcpy(buffer.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t failAfter_;
  std::size_t at_ = 0;
};

std::string sampleDocument(int records) {
  std::string out = "<?xml version=\"1.0\"?>\n<dump><head>h</head>";
  for (int i = 0; i < records; ++i) {
    out += "<rec id=\"" + std::to_string(i) + "\"><t>text " + std::to_string(i * 7919 % 1000) +
           "</t></rec>\n";
  }
  return out + "</dump>\n";
}

Dictionary readCompressed(std::string bytes, XMLParseError& error, std::size_t piece = 7) {
  XMLParser parser = XMLParser::fromSource(
      orvane::decompressingSource(std::make_unique<MemorySource>(std::move(bytes), piece)));
  return orvane::dictionaryWithXMLParser(parser, error);
}

TEST(Input, RecognisesEachFormatByItsFirstBytes) {
  for (const Format& format : kFormats) {
    std::string compressed = format.compress("<a/>");
    EXPECT_EQ(orvane::compressionOf(std::as_bytes(std::span(compressed))), format.compression)
        << format.name;
    EXPECT_EQ(orvane::compressionName(format.compression), format.name);
  }
  for (std::string text : {"", "<a/>", "BZh0", "BZ", "\x1f",
                           "\xFD"
                           "7zXZ"}) {
    EXPECT_EQ(orvane::compressionOf(std::as_bytes(std::span(text))), Compression::None) << text;
  }
}

TEST(Input, EachFormatReadsAsThePlainDocumentStreamsOneAfterAnotherIncluded) {
  std::string document = sampleDocument(3000);
  Dictionary plain = orvane::dictionaryWithXMLString(document);
  // A document split across two streams, as parallel compressors and multistream dumps write it.
  std::string first = document.substr(0, document.size() / 3);
  std::string second = document.substr(first.size());
  for (const Format& format : kFormats) {
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
      XMLParseError error;
      EXPECT_EQ(readCompressed(format.compress(document), error, piece), plain) << format.name;
      EXPECT_FALSE(error) << format.name << ": " << error.message;
      Dictionary joined =
          readCompressed(format.compress(first) + format.compress(second), error, piece);
      EXPECT_EQ(joined, plain) << format.name << ", two streams";
      EXPECT_FALSE(error) << format.name << ": " << error.message;
    }
  }
}

TEST(Input, DataCutShortOrCorruptIsAnErrorWithItsOffset) {
  std::string document = sampleDocument(3000);
  for (const Format& format : kFormats) {
    std::string compressed = format.compress(document);
    // Cut inside the stream, and just after the magic bytes.
    for (std::size_t size : {compressed.size() / 2, std::size_t{6}, compressed.size() - 1}) {
      XMLParseError error;
      readCompressed(compressed.substr(0, size), error);
      EXPECT_EQ(error.code, XMLParseError::kCorruptInput) << format.name << " cut at " << size;
      EXPECT_LE(error.byteOffset, size) << format.name;
      EXPECT_EQ(error.line, 0u) << format.name;
      EXPECT_NE(error.message.find(format.name), std::string::npos) << error.message;
    }
    std::string damaged = compressed;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 16; ++i) damaged[i] ^= 0x5A;
    // Damage a format checks only at the end of a stream (gzip's CRC) may show first as
    // malformed XML in what was decoded before.
    XMLParseError error;
    readCompressed(damaged, error);
    EXPECT_TRUE(error) << format.name << " damaged";
    if (error.code == XMLParseError::kCorruptInput) {
      EXPECT_LE(error.byteOffset, damaged.size()) << format.name;
    }
    // Bytes after the last stream that begin no stream of the format.
    readCompressed(compressed + "trailing", error);
    EXPECT_EQ(error.code, XMLParseError::kCorruptInput) << format.name << " with trailing bytes";
  }
}

TEST(Input, PlainInputPassesThroughAndSourceFailuresReachTheParse) {
  std::string document = sampleDocument(10);
  XMLParseError error;
  EXPECT_EQ(readCompressed(document, error), orvane::dictionaryWithXMLString(document));
  EXPECT_FALSE(error);
  for (const std::string& bytes : {document, gzip(document)}) {
    XMLParser parser = XMLParser::fromSource(
        orvane::decompressingSource(std::make_unique<MemorySource>(bytes, 7, bytes.size() / 2)));
    Dictionary partial = orvane::dictionaryWithXMLParser(parser, error);
    EXPECT_EQ(error.code, 77);
    EXPECT_EQ(error.message, "source failed");
  }
  // A source is read once.
  XMLParser parser = XMLParser::fromSource(std::make_unique<MemorySource>(document));
  EXPECT_TRUE(parser.parse());
  EXPECT_FALSE(parser.parse());
  XMLParser none = XMLParser::fromSource(nullptr);
  EXPECT_TRUE(orvane::dictionaryWithXMLParser(none, error).isAbsent());
}

// A source read into a whole tree is read whole and scanned by the library's own scanner; what it
// gives up, a malformed document and a source that fails part way come out as expat reading the
// source piece by piece gives them: the same tree (what was built before the fault) and error.
TEST(Input, ASourceReadWholeGivesTheTreeAndErrorOfExpatsRead) {
  std::string records = sampleDocument(200);
  const std::vector<std::string> documents = {
      records,
      records.substr(0, records.size() / 2),
      "<dump><rec>x</rec><rec>y</wrong></dump>",
      "<!DOCTYPE d [<!ENTITY e 'x'>]><d><rec>&e;</rec></d>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d>caf\xE9</d>",
  };
  for (const std::string& document : documents) {
    for (std::size_t failAfter : {std::string::npos, document.size() / 3}) {
      XMLParseError ownError, expatError;
      XMLParser own =
          XMLParser::fromSource(std::make_unique<MemorySource>(document, 4096, failAfter));
      Dictionary ownTree = orvane::dictionaryWithXMLParser(own, ownError);
      XMLParser expat =
          XMLParser::fromSource(std::make_unique<MemorySource>(document, 4096, failAfter));
      expat.setEventSource(XMLParser::EventSource::Expat);
      Dictionary expatTree = orvane::dictionaryWithXMLParser(expat, expatError);
      EXPECT_EQ(ownTree, expatTree) << document.substr(0, 60) << " failing after " << failAfter;
      EXPECT_TRUE(ownError.code == expatError.code && ownError.message == expatError.message &&
                  ownError.line == expatError.line && ownError.column == expatError.column &&
                  ownError.elementPath == expatError.elementPath)
          << document.substr(0, 60) << ": " << ownError.message << " against "
          << expatError.message;
    }
  }
}

// A pipe named as a file is read once, whole, as a source is: the same tree and error as expat
// reading it piece by piece.
TEST(Input, APipeNamedAsAFileGivesTheTreeAndErrorOfExpatsRead) {
  auto path =
      std::filesystem::temp_directory_path() / ("orvane_input_fifo_" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto readThroughPipe = [&](const std::string& document, XMLParser::EventSource source,
                             XMLParseError& error) {
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << document; });
    XMLParser parser = XMLParser::fromFile(path);
    parser.setEventSource(source);
    Dictionary tree = orvane::dictionaryWithXMLParser(parser, error);
    writer.join();
    return tree;
  };
  std::string records = sampleDocument(300);
  for (const std::string& document :
       {records, records.substr(0, records.size() / 2), std::string("<a><b>1</b></c>")}) {
    XMLParseError ownError, expatError;
    Dictionary own = readThroughPipe(document, XMLParser::EventSource::Automatic, ownError);
    Dictionary expat = readThroughPipe(document, XMLParser::EventSource::Expat, expatError);
    EXPECT_EQ(own, expat);
    EXPECT_TRUE(ownError.code == expatError.code && ownError.line == expatError.line &&
                ownError.column == expatError.column &&
                ownError.elementPath == expatError.elementPath)
        << ownError.message << " against " << expatError.message;
  }
  std::filesystem::remove(path);
}

TEST(Input, FilesAndDescriptorsAreReadAPieceAtATime) {
  std::string document = sampleDocument(100);
  auto path = std::filesystem::temp_directory_path() /
              ("orvane_input_" + std::to_string(::getpid()) + ".xml.zst");
  std::ofstream(path, std::ios::binary) << zstd(document);
  std::vector<std::string> records;
  XMLParser parser = XMLParser::fromSource(orvane::decompressingSource(orvane::fileSource(path)));
  XMLParseError error;
  orvane::streamNodes(
      parser, "rec",
      [&](const Value& record) {
        records.push_back(record.dictionary()["_id"].str());
        return true;
      },
      error);
  EXPECT_FALSE(error) << error.message;
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(records.back(), "99");

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string small = gzip("<a><b>1</b></a>");
  ASSERT_EQ(write(ends[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
  close(ends[1]);
  XMLParser piped =
      XMLParser::fromSource(orvane::decompressingSource(orvane::descriptorSource(ends[0])));
  EXPECT_EQ(orvane::dictionaryWithXMLParser(piped)["b"], Value("1"));
  close(ends[0]);

  std::filesystem::remove(path);
  XMLParser missing = XMLParser::fromSource(orvane::fileSource(path));
  EXPECT_TRUE(orvane::dictionaryWithXMLParser(missing, error).isAbsent());
  EXPECT_EQ(error.code, XMLParseError::kUnreadableFile);
  EXPECT_EQ(error.message, std::strerror(ENOENT));
}

}  // namespace
