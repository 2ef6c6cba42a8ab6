#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <orvane/parser.hpp>
#include <string>
#include <utility>
#include <vector>

#include "reader/parser_internal.hpp"

namespace orvane {

XMLParserDelegate::~XMLParserDelegate() = default;
void XMLParserDelegate::didStartElement(XMLParser&, std::string_view, std::string_view,
                                        std::string_view, const Dictionary&) {}
void XMLParserDelegate::didEndElement(XMLParser&, std::string_view, std::string_view,
                                      std::string_view) {}
void XMLParserDelegate::foundCharacters(XMLParser&, std::string_view) {}
void XMLParserDelegate::foundCDATA(XMLParser&, std::span<const std::byte>) {}
void XMLParserDelegate::foundComment(XMLParser&, std::string_view) {}

namespace {

// expat copies what it is given into its own buffer, so input goes in pieces of this size: large
// enough that no token is rescanned often, small enough that expat's buffer stays modest beside a
// large input.
constexpr std::size_t kPieceSize = std::size_t{16} << 20;

// Never part of UTF-8, so it cannot occur inside a namespace URI or a name.
constexpr char kNamespaceSeparator = '\xFF';

// A name as expat reports it under namespace processing: "uri<sep>local<sep>prefix",
// "uri<sep>local" for the default namespace, or "local" for no namespace.
struct ExpandedName {
  std::string_view uri;
  std::string_view local;
  std::string_view prefix;
};

ExpandedName splitExpandedName(std::string_view name) {
  std::size_t first = name.find(kNamespaceSeparator);
  if (first == std::string_view::npos) return {{}, name, {}};
  std::string_view rest = name.substr(first + 1);
  std::size_t second = rest.find(kNamespaceSeparator);
  if (second == std::string_view::npos) return {name.substr(0, first), rest, {}};
  return {name.substr(0, first), rest.substr(0, second), rest.substr(second + 1)};
}

// Appends the name as written: "prefix:local", or "local" without a prefix.
void appendQualifiedName(const ExpandedName& name, std::string& out) {
  if (!name.prefix.empty()) {
    out.append(name.prefix);
    out.push_back(':');
  }
  out.append(name.local);
}

XMLParseError fixedError(int code, const char* message) {
  XMLParseError error;
  error.code = code;
  error.message = message;
  return error;
}

}  // namespace

struct XMLParser::Impl {
  // What to read: a caller-kept view, or a file opened when parse() runs.
  std::span<const std::byte> bytes;
  std::optional<std::filesystem::path> path;

  XMLParserDelegate* delegate = nullptr;
  detail::RawAttributesDelegate* rawDelegate = nullptr;
  bool processNamespaces = false;
  XMLParseError error;

  // State of the running parse.
  XMLParser* owner = nullptr;
  XML_Parser expat = nullptr;
  bool running = false;
  bool stopped = false;  // once set, no event reaches the delegate
  bool inCDATA = false;
  std::string cdata;
  // Scratch reused from element to element so names are not allocated per event.
  std::string elementScratch;
  std::string attributeNames;
  std::vector<const char*> attributePointers;

  bool parseDocument();
  bool createExpat(const char* encoding);
  bool feed(const char* data, std::size_t size, bool isFinal);
  bool feedBytes(std::span<const std::byte> input);
  bool feedFile(const std::filesystem::path& file);
  void recordExpatError();
  void stop() noexcept;

  const char** attributesAsWritten(const XML_Char** attributes);
  Dictionary attributeDictionary(const char** attributes) const;

  static void onStartElement(void* data, const XML_Char* name, const XML_Char** attributes);
  static void onEndElement(void* data, const XML_Char* name);
  static void onCharacters(void* data, const XML_Char* text, int length);
  static void onComment(void* data, const XML_Char* text);
  static void onStartCDATA(void* data);
  static void onEndCDATA(void* data);
};

// --- events -------------------------------------------------------------------------------------

// The delegate's three name arguments for a name expat reports; views into expat's text or into
// scratch, valid during the event.
struct EventNames {
  std::string_view elementName;
  std::string_view namespaceURI;
  std::string_view qualifiedName;
};

static EventNames eventNames(const char* name, bool processNamespaces, std::string& scratch) {
  std::string_view written(name);
  if (!processNamespaces) return {written, {}, {}};
  ExpandedName expanded = splitExpandedName(written);
  if (expanded.prefix.empty()) return {expanded.local, expanded.uri, expanded.local};
  scratch.clear();
  appendQualifiedName(expanded, scratch);
  return {expanded.local, expanded.uri, scratch};
}

const char** XMLParser::Impl::attributesAsWritten(const XML_Char** attributes) {
  if (!processNamespaces) return attributes;
  // Names are gathered into one string first and pointed into afterwards, because the string
  // may move while it grows.
  attributeNames.clear();
  std::vector<std::size_t> offsets;
  std::size_t count = 0;
  for (const XML_Char** cursor = attributes; *cursor; cursor += 2) ++count;
  offsets.reserve(count);
  for (const XML_Char** cursor = attributes; *cursor; cursor += 2) {
    offsets.push_back(attributeNames.size());
    appendQualifiedName(splitExpandedName(*cursor), attributeNames);
    attributeNames.push_back('\0');
  }
  attributePointers.clear();
  for (std::size_t i = 0; i < count; ++i) {
    attributePointers.push_back(attributeNames.data() + offsets[i]);
    attributePointers.push_back(attributes[2 * i + 1]);
  }
  attributePointers.push_back(nullptr);
  return attributePointers.data();
}

Dictionary XMLParser::Impl::attributeDictionary(const char** attributes) const {
  Dictionary dictionary = Dictionary::make();
  for (const char** cursor = attributes; *cursor; cursor += 2) {
    dictionary.set(cursor[0], Value(cursor[1]));
  }
  return dictionary;
}

void XMLParser::Impl::onStartElement(void* data, const XML_Char* name,
                                     const XML_Char** attributes) {
  auto& self = *static_cast<Impl*>(data);
  if (self.stopped || !self.delegate) return;
  EventNames names = eventNames(name, self.processNamespaces, self.elementScratch);
  const char** written = self.attributesAsWritten(attributes);
  if (self.rawDelegate) {
    self.rawDelegate->didStartElementRaw(*self.owner, names.elementName, names.namespaceURI,
                                         names.qualifiedName, written);
    return;
  }
  self.delegate->didStartElement(*self.owner, names.elementName, names.namespaceURI,
                                 names.qualifiedName, self.attributeDictionary(written));
}

void XMLParser::Impl::onEndElement(void* data, const XML_Char* name) {
  auto& self = *static_cast<Impl*>(data);
  if (self.stopped || !self.delegate) return;
  EventNames names = eventNames(name, self.processNamespaces, self.elementScratch);
  self.delegate->didEndElement(*self.owner, names.elementName, names.namespaceURI,
                               names.qualifiedName);
}

void XMLParser::Impl::onCharacters(void* data, const XML_Char* text, int length) {
  auto& self = *static_cast<Impl*>(data);
  if (self.stopped || !self.delegate) return;
  if (self.inCDATA) {
    self.cdata.append(text, static_cast<std::size_t>(length));
    return;
  }
  self.delegate->foundCharacters(*self.owner,
                                 std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLParser::Impl::onComment(void* data, const XML_Char* text) {
  auto& self = *static_cast<Impl*>(data);
  if (self.stopped || !self.delegate) return;
  self.delegate->foundComment(*self.owner, text);
}

void XMLParser::Impl::onStartCDATA(void* data) {
  auto& self = *static_cast<Impl*>(data);
  self.inCDATA = true;
  self.cdata.clear();
}

// A section's text may come from expat in several runs; it goes to the delegate once, whole.
void XMLParser::Impl::onEndCDATA(void* data) {
  auto& self = *static_cast<Impl*>(data);
  self.inCDATA = false;
  if (self.stopped || !self.delegate) return;
  self.delegate->foundCDATA(*self.owner, std::as_bytes(std::span(self.cdata)));
}

// --- driving expat ------------------------------------------------------------------------------

bool XMLParser::Impl::createExpat(const char* encoding) {
  expat = processNamespaces ? XML_ParserCreateNS(encoding, kNamespaceSeparator)
                            : XML_ParserCreate(encoding);
  if (!expat) {
    error = fixedError(XML_ERROR_NO_MEMORY, XML_ErrorString(XML_ERROR_NO_MEMORY));
    return false;
  }
  if (processNamespaces) XML_SetReturnNSTriplet(expat, XML_TRUE);
  XML_SetUserData(expat, this);
  XML_SetElementHandler(expat, onStartElement, onEndElement);
  XML_SetCharacterDataHandler(expat, onCharacters);
  XML_SetCommentHandler(expat, onComment);
  XML_SetCdataSectionHandler(expat, onStartCDATA, onEndCDATA);
  // No external entity handler is installed, so expat skips references to external entities and
  // never reads the external DTD subset; parameter entities are never fetched from outside.
  XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_NEVER);
  return true;
}

void XMLParser::Impl::recordExpatError() {
  XML_Error code = XML_GetErrorCode(expat);
  error.code = static_cast<int>(code);
  error.message = XML_ErrorString(code);
  error.line = XML_GetCurrentLineNumber(expat);
  error.column = XML_GetCurrentColumnNumber(expat) + 1;  // expat counts columns from 0
}

bool XMLParser::Impl::feed(const char* data, std::size_t size, bool isFinal) {
  if (XML_Parse(expat, data, static_cast<int>(size), isFinal) == XML_STATUS_OK) return true;
  recordExpatError();
  return false;
}

bool XMLParser::Impl::feedBytes(std::span<const std::byte> input) {
  const char* data = reinterpret_cast<const char*>(input.data());
  std::size_t remaining = data ? input.size() : 0;
  do {
    std::size_t piece = std::min(remaining, kPieceSize);
    if (!feed(data, piece, piece == remaining)) return false;
    data += piece;
    remaining -= piece;
  } while (remaining > 0);
  return true;
}

namespace {

// An open file descriptor, closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }

  // Reads up to size bytes; the count read, 0 at the end, or -1 on failure.
  long read(void* buffer, std::size_t size) {
    for (;;) {
      ssize_t count = ::read(fd_, buffer, size);
      if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
  }

 private:
  int fd_;
};

XMLParseError unreadableFile() {
  return fixedError(XMLParseError::kUnreadableFile, "file could not be read");
}

}  // namespace

// The file is read straight into expat's buffer, one piece at a time, so memory stays bounded
// whatever the file's size.
bool XMLParser::Impl::feedFile(const std::filesystem::path& file) {
  FileHandle handle(file);
  if (!handle.isOpen()) {
    error = unreadableFile();
    return false;
  }
  for (;;) {
    void* buffer = XML_GetBuffer(expat, static_cast<int>(kPieceSize));
    if (!buffer) {
      recordExpatError();
      return false;
    }
    long count = handle.read(buffer, kPieceSize);
    if (count < 0) {
      error = unreadableFile();
      return false;
    }
    if (XML_ParseBuffer(expat, static_cast<int>(count), count == 0) != XML_STATUS_OK) {
      recordExpatError();
      return false;
    }
    if (count == 0) return true;
  }
}

bool XMLParser::Impl::parseDocument() {
  if (!createExpat(nullptr)) return false;
  return path ? feedFile(*path) : feedBytes(bytes);
}

void XMLParser::Impl::stop() noexcept {
  stopped = true;
  if (expat) XML_StopParser(expat, XML_FALSE);
}

// --- public interface ---------------------------------------------------------------------------

XMLParser::XMLParser(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

XMLParser::XMLParser(std::span<const std::byte> bytes) : impl_(std::make_unique<Impl>()) {
  impl_->bytes = bytes;
}

XMLParser::XMLParser(std::string_view text) : XMLParser(std::as_bytes(std::span(text))) {}

XMLParser XMLParser::fromFile(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  return XMLParser(std::move(impl));
}

XMLParser::XMLParser(XMLParser&&) noexcept = default;
XMLParser& XMLParser::operator=(XMLParser&&) noexcept = default;
XMLParser::~XMLParser() = default;

void XMLParser::setDelegate(XMLParserDelegate* delegate) noexcept {
  if (!impl_) return;
  impl_->delegate = delegate;
  impl_->rawDelegate = dynamic_cast<detail::RawAttributesDelegate*>(delegate);
}

XMLParserDelegate* XMLParser::delegate() const noexcept {
  return impl_ ? impl_->delegate : nullptr;
}

void XMLParser::setShouldProcessNamespaces(bool process) noexcept {
  if (impl_) impl_->processNamespaces = process;
}

bool XMLParser::shouldProcessNamespaces() const noexcept {
  return impl_ && impl_->processNamespaces;
}

bool XMLParser::parse() {
  if (!impl_ || impl_->running) return false;
  Impl& state = *impl_;
  state.running = true;
  state.owner = this;
  state.stopped = false;
  state.inCDATA = false;
  state.error = XMLParseError();
  state.parseDocument();
  if (state.expat) XML_ParserFree(state.expat);
  state.expat = nullptr;
  state.running = false;
  state.cdata.clear();
  state.cdata.shrink_to_fit();
  return !state.error;
}

void XMLParser::abortParsing() noexcept {
  if (impl_ && impl_->running) impl_->stop();
}

const XMLParseError& XMLParser::error() const noexcept {
  static const XMLParseError kNoError;
  return impl_ ? impl_->error : kNoError;
}

}  // namespace orvane
