#include "reader/read_ahead.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/tree_builder.hpp"

namespace orvane::detail {

namespace {

constexpr std::uint64_t kDefaultThreshold = std::uint64_t{1} << 20;
std::atomic<std::uint64_t> readAheadThreshold{kDefaultThreshold};

// Events travel in blocks of an eighth of the input, from 64 KiB to 1 MiB (one larger when a
// single event needs it); the scanner waits when kBlocksInFlight blocks are written and not yet
// built from, so a read holds at most half its input's size, and 4 MiB, in events.
constexpr std::size_t kSmallestBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
constexpr std::size_t kBlocksInFlight = 4;

std::size_t blockBytesFor(std::uint64_t inputBytes) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(inputBytes / 8, kSmallestBlock, kLargestBlock));
}

// An event is its kind's byte followed by its strings, each as a 32-bit length and its bytes; an
// element start has its name, its attribute count, then name and value of each, every string
// followed by a NUL so the builder receives them as expat gave them.
enum class EventKind : std::uint8_t { Start, End, Characters, Comment };

// Blocks are mapped from the system and unmapped when done with, rather than taken from the
// heap: the scanner's thread would leave them cached in a heap of its own after the read.
struct Block {
  explicit Block(std::size_t room) : capacity(room) {
    void* memory =
        ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    bytes = static_cast<char*>(memory);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { ::munmap(bytes, capacity); }

  char* bytes;
  std::size_t capacity;
  std::size_t size = 0;
};

// The blocks between the two threads, in order, and the empty ones waiting for reuse.
class Channel {
 public:
  explicit Channel(std::size_t blockBytes) : blockBytes_(blockBytes) {}

  // A block with room for at least `room` bytes; nullptr when the builder gave up.
  std::unique_ptr<Block> emptyBlock(std::size_t room) {
    std::unique_lock lock(mutex_);
    spaceFreed_.wait(lock,
                     [&] { return cancelled_ || !spare_.empty() || blocks_ < kBlocksInFlight; });
    if (cancelled_) return nullptr;
    std::unique_ptr<Block> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    if (block && block->capacity >= room) {
      block->size = 0;
      return block;
    }
    if (block) --blocks_;
    lock.unlock();
    auto fresh = std::make_unique<Block>(std::max(room, blockBytes_));
    lock.lock();
    ++blocks_;
    return fresh;
  }

  void send(std::unique_ptr<Block> block) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      written_.push_back(std::move(block));
    }
    blockWritten_.notify_one();
  }

  // The scanner's last word: nothing more comes, and why it stopped early, if it threw.
  void finish(std::exception_ptr failure) noexcept {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      failure_ = std::move(failure);
    }
    blockWritten_.notify_one();
  }

  // The next block in order; nullptr once the scanner finished and every block was taken.
  std::unique_ptr<Block> receive() {
    std::unique_lock lock(mutex_);
    blockWritten_.wait(lock, [&] { return finished_ || !written_.empty(); });
    if (written_.empty()) return nullptr;
    std::unique_ptr<Block> block = std::move(written_.front());
    written_.pop_front();
    return block;
  }

  void recycle(std::unique_ptr<Block> block) {
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(block));
    }
    spaceFreed_.notify_one();
  }

  // The builder stopped (it threw): the scanner gets no more room and aborts its parse.
  void cancel() noexcept {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    spaceFreed_.notify_all();
  }

  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  const std::size_t blockBytes_;
  std::mutex mutex_;
  std::condition_variable blockWritten_;
  std::condition_variable spaceFreed_;
  std::deque<std::unique_ptr<Block>> written_;
  std::vector<std::unique_ptr<Block>> spare_;
  std::size_t blocks_ = 0;  // allocated and not yet given back to the heap
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

// The scanner's delegate: writes each event into the current block.
class EventRecorder final : public XMLParserDelegate, public RawAttributesDelegate {
 public:
  explicit EventRecorder(Channel& channel) : channel_(channel) {}

  void didStartElementRaw(XMLParser& parser, std::string_view elementName, std::string_view,
                          std::string_view, const char** attributes) override {
    lengths_.clear();
    std::size_t room = 1 + 4 + elementName.size() + 1 + 4;
    for (const char** cursor = attributes; *cursor; ++cursor) {
      lengths_.push_back(std::strlen(*cursor));
      room += 4 + lengths_.back() + 1;
    }
    char* out = reserve(parser, room);
    if (out == nullptr) return;
    *out++ = static_cast<char>(EventKind::Start);
    out = putString(out, elementName);
    out = putLength(out, lengths_.size() / 2);
    for (std::size_t i = 0; i < lengths_.size(); ++i) {
      out = putString(out, std::string_view(attributes[i], lengths_[i]));
    }
  }
  void didEndElement(XMLParser& parser, std::string_view, std::string_view,
                     std::string_view) override {
    if (char* out = reserve(parser, 1)) *out = static_cast<char>(EventKind::End);
  }
  void foundCharacters(XMLParser& parser, std::string_view characters) override {
    putCharacters(parser, characters);
  }
  // The builder takes a section's content as text, as it does on one thread.
  void foundCDATA(XMLParser& parser, std::span<const std::byte> block) override {
    putCharacters(parser,
                  std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  }
  void foundComment(XMLParser& parser, std::string_view comment) override {
    putText(parser, EventKind::Comment, comment);
  }

  // Hands over the last block.
  void flush() {
    if (block_ && block_->size > 0) channel_.send(std::move(block_));
  }

 private:
  static char* putLength(char* out, std::size_t length) {
    auto value = static_cast<std::uint32_t>(length);
    std::memcpy(out, &value, 4);
    return out + 4;
  }
  static char* putString(char* out, std::string_view text) {
    out = putLength(out, text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out + text.size() + 1;
  }

  // A CDATA section comes whole, whatever its size: it travels in pieces that each fit a 32-bit
  // length, which the builder joins again.
  void putCharacters(XMLParser& parser, std::string_view text) {
    constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
    do {
      std::string_view piece = text.substr(0, kLargestPiece);
      text.remove_prefix(piece.size());
      putText(parser, EventKind::Characters, piece);
    } while (!text.empty());
  }

  void putText(XMLParser& parser, EventKind kind, std::string_view text) {
    if (char* out = reserve(parser, 1 + 4 + text.size() + 1)) {
      *out = static_cast<char>(kind);
      putString(out + 1, text);
    }
  }

  // Room for the next event, which is counted as written; nullptr (the parse then aborts) when
  // the builder gave up. (expat measures names, values and comments with an int, so each length
  // fits the 32 bits it is written in.)
  char* reserve(XMLParser& parser, std::size_t room) {
    if (!block_ || block_->capacity - block_->size < room) {
      flush();
      block_ = channel_.emptyBlock(room);
      if (!block_) {
        parser.abortParsing();
        return nullptr;
      }
    }
    char* out = block_->bytes + block_->size;
    block_->size += room;
    return out;
  }

  Channel& channel_;
  std::unique_ptr<Block> block_;
  std::vector<std::size_t> lengths_;
};

// Reads the events of one block back, in order, into the builder.
class EventReplayer {
 public:
  explicit EventReplayer(TreeBuilder& builder) : builder_(builder) {}

  void replay(const Block& block) {
    const char* at = block.bytes;
    const char* const end = at + block.size;
    while (at < end) {
      auto kind = static_cast<EventKind>(*at++);
      switch (kind) {
        case EventKind::Start:
          at = replayStart(at);
          break;
        case EventKind::End:
          builder_.endElement();
          break;
        case EventKind::Characters:
          builder_.addText(takeString(at));
          break;
        case EventKind::Comment:
          builder_.addComment(takeString(at));
          break;
      }
    }
  }

 private:
  static std::uint32_t takeLength(const char*& at) {
    std::uint32_t length;
    std::memcpy(&length, at, 4);
    at += 4;
    return length;
  }
  static std::string_view takeString(const char*& at) {
    std::uint32_t length = takeLength(at);
    std::string_view text(at, length);
    at += length + 1;
    return text;
  }

  const char* replayStart(const char* at) {
    std::string_view name = takeString(at);
    std::uint32_t count = takeLength(at);
    attributes_.clear();
    for (std::uint32_t i = 0; i < 2 * count; ++i) attributes_.push_back(takeString(at).data());
    attributes_.push_back(nullptr);
    builder_.startElement(name, attributes_.data());
    return at;
  }

  TreeBuilder& builder_;
  std::vector<const char*> attributes_;
};

bool onlyOneCore() {
  static const bool single = std::thread::hardware_concurrency() == 1;
  return single;
}

// The input's size when it is worth reading on two threads.
std::optional<std::uint64_t> sizeWorthTwoThreads(const XMLParser& parser) {
  std::optional<std::uint64_t> bytes = ParserAccess::inputBytes(parser);
  if (!bytes || *bytes < readAheadThreshold.load(std::memory_order_relaxed) || onlyOneCore()) {
    return std::nullopt;
  }
  return bytes;
}

void parseOnThisThread(XMLParser& parser, TreeBuilder& builder) {
  parser.setDelegate(&builder);
  parser.parse();
}

// False, with nothing read, when no second thread could be started.
bool parseOnTwoThreads(XMLParser& parser, TreeBuilder& builder, std::uint64_t inputBytes) {
  Channel channel(blockBytesFor(inputBytes));
  EventRecorder recorder(channel);
  parser.setDelegate(&recorder);
  std::thread scanner;
  try {
    scanner = std::thread([&] {
      std::exception_ptr failure;
      try {
        parser.parse();
        recorder.flush();
      } catch (...) {
        failure = std::current_exception();
      }
      channel.finish(std::move(failure));
    });
  } catch (const std::system_error&) {
    return false;
  }
  // However the building ends, the scanner is stopped and waited for before the channel, the
  // recorder and the parser it uses go away.
  struct Join {
    Channel& channel;
    std::thread& scanner;
    bool done = false;
    ~Join() {
      if (!done) channel.cancel();
      scanner.join();
    }
  } join{channel, scanner};
  EventReplayer replayer(builder);
  while (std::unique_ptr<Block> block = channel.receive()) {
    replayer.replay(*block);
    channel.recycle(std::move(block));
  }
  join.done = true;
  // The scanner finished before the last block was taken; what it threw is rethrown here, as
  // one thread would have let it leave parse().
  if (std::exception_ptr failure = channel.failure()) std::rethrow_exception(failure);
  return true;
}

}  // namespace

void parseInto(XMLParser& parser, TreeBuilder& builder) {
  struct Detach {
    XMLParser& parser;
    ~Detach() { parser.setDelegate(nullptr); }
  } detach{parser};
  std::optional<std::uint64_t> bytes = sizeWorthTwoThreads(parser);
  if (!bytes || !parseOnTwoThreads(parser, builder, *bytes)) {
    parseOnThisThread(parser, builder);
  }
}

void setReadAheadThreshold(std::uint64_t bytes) noexcept {
  readAheadThreshold.store(bytes == 0 ? kDefaultThreshold : bytes, std::memory_order_relaxed);
}

}  // namespace orvane::detail
