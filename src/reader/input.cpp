// Input sources: files and descriptors read a piece at a time, and compressed input decompressed
// as it is read, whatever its size, through the libraries each format is written with.

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <orvane/input.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.hpp"

namespace orvane {

namespace {

// Takes the error number as an argument, so callers have to hand over errno before another call
// can change it.
XMLParseError systemFailure(int systemError) {
  XMLParseError error;
  error.code = XMLParseError::kUnreadableFile;
  error.message = std::strerror(systemError);
  return error;
}

// Reads a descriptor, retrying reads a signal interrupted.
std::optional<std::size_t> readDescriptor(int descriptor, std::span<std::byte> buffer,
                                          XMLParseError& error) {
  // A count of 0 is the end of the input and is not an error; error is written just when nullopt
  // is returned.
  for (;;) {
    ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) {
      error = systemFailure(errno);
      return std::nullopt;
    }
  }
}

// Does not close the descriptor: whoever opened it keeps it open while this source is read and
// closes it afterwards.
class DescriptorSource final : public InputSource {
 public:
  explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}
  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    return readDescriptor(descriptor_, buffer, error);
  }

 private:
  int descriptor_;
};

// The file is opened at the first read, so a path that cannot be opened shows up as a read error
// and not when the source is made.
class FileSource final : public InputSource {
 public:
  explicit FileSource(std::filesystem::path path) : path_(std::move(path)) {}

  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    // A failure is final and is repeated for each later read. file_ stays set after a failed open,
    // so without this test the next read would go to a descriptor of -1 and report a different
    // error.
    if (failure_) {
      error = *failure_;
      return std::nullopt;
    }
    if (!file_) {
      file_.emplace(path_);
      if (!file_->isOpen()) return fail(error);
    }
    long count = file_->read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    if (count < 0) return fail(error);
    return static_cast<std::size_t>(count);
  }

 private:
  std::optional<std::size_t> fail(XMLParseError& error) {
    // errno still belongs to the failed open or read here; a system call put between the two could
    // overwrite it.
    failure_ = systemFailure(errno);
    error = *failure_;
    return std::nullopt;
  }

  std::filesystem::path path_;
  std::optional<platform::InputFile> file_;
  std::optional<XMLParseError> failure_;
};

// --- decoders -----------------------------------------------------------------------------------

// One step of a format's decoder: takes from in, writes to out, and says how the stream stands.
enum class Step { Going, StreamEnded, Corrupt };

// A decoder moves in and out forward and lowers the sizes to match; decode() works out what was
// taken and written from the sizes alone.
struct Buffers {
  const std::uint8_t* in;
  std::size_t inSize;
  std::uint8_t* out;
  std::size_t outSize;
  bool inputEnded;  // no input follows what in holds
};

// The decoders share one contract: running out of memory is thrown as std::bad_alloc, bad data is
// returned as Corrupt, and a step that could do nothing returns Going. decode() has to notice that
// last case itself, or it would loop forever.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes what it can; in and out are advanced past what was taken and written.
  virtual Step step(Buffers& buffers) = 0;
  // Readies the decoder for a stream that follows one that ended, when the format does not do
  // so itself.
  virtual void nextStream() {}
};

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() {
    // 16 + 15: a gzip wrapper around the largest window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipDecoder() override { inflateEnd(&stream_); }

  Step step(Buffers& b) override {
    constexpr std::size_t kLargest = 1u << 30;  // zlib counts in unsigned int
    stream_.next_in = const_cast<Bytef*>(b.in);
    // Capping the sizes loses nothing: advance() counts what was really taken and written, and the
    // rest is offered again in the next step.
    stream_.avail_in = static_cast<uInt>(std::min(b.inSize, kLargest));
    stream_.next_out = b.out;
    stream_.avail_out = static_cast<uInt>(std::min(b.outSize, kLargest));
    int status = inflate(&stream_, Z_NO_FLUSH);
    // Done before the status is looked at, so the bytes taken count towards the offset reported
    // for corrupt data too.
    advance(b, stream_.next_in, stream_.next_out);
    switch (status) {
      case Z_OK:
      case Z_BUF_ERROR:  // nothing to do until more input comes
        return Step::Going;
      case Z_STREAM_END:
        return Step::StreamEnded;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return Step::Corrupt;
    }
  }
  // Keeps the window size and the gzip wrapper chosen in the constructor, so no new inflateInit2
  // is needed.
  void nextStream() override { inflateReset(&stream_); }

  // Shared by the other decoders. in and out are where the library stopped, and must lie in the
  // same buffers as b.in and b.out, as the differences are the counts.
  static void advance(Buffers& b, const std::uint8_t* in, std::uint8_t* out) {
    b.inSize -= static_cast<std::size_t>(in - b.in);
    b.in = in;
    b.outSize -= static_cast<std::size_t>(out - b.out);
    b.out = out;
  }

 private:
  // Zeroed because inflateInit2 reads the allocator fields; null ones select zlib's own allocator.
  z_stream stream_{};
};

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() { start(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }

  Step step(Buffers& b) override {
    constexpr std::size_t kLargest = 1u << 30;
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(b.in));
    stream_.avail_in = static_cast<unsigned>(std::min(b.inSize, kLargest));
    stream_.next_out = reinterpret_cast<char*>(b.out);
    stream_.avail_out = static_cast<unsigned>(std::min(b.outSize, kLargest));
    int status = BZ2_bzDecompress(&stream_);
    GzipDecoder::advance(b, reinterpret_cast<const std::uint8_t*>(stream_.next_in),
                         reinterpret_cast<std::uint8_t*>(stream_.next_out));
    switch (status) {
      // bzip2 also gives BZ_OK when it lacks input, so a stream cut short is told by decode() from
      // a step without progress.
      case BZ_OK:
        return Step::Going;
      case BZ_STREAM_END:
        return Step::StreamEnded;
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return Step::Corrupt;
    }
  }
  // bzip2 has no call to reset a stream, so it is ended and begun again. The end must come first:
  // start() clears stream_, and with it the pointer to the memory the library holds.
  void nextStream() override {
    BZ2_bzDecompressEnd(&stream_);
    start();
  }

 private:
  void start() {
    stream_ = bz_stream{};
    // The zeros ask for no diagnostic output and for the faster method that uses more memory.
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }

  bz_stream stream_{};
};

class XzDecoder final : public Decoder {
 public:
  // UINT64_MAX means no limit on the memory a stream may ask for.
  XzDecoder() {
    // Streams one after another are decoded as one; the end of the input must then be told.
    if (lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  ~XzDecoder() override { lzma_end(&stream_); }

  Step step(Buffers& b) override {
    stream_.next_in = b.in;
    stream_.avail_in = b.inSize;
    stream_.next_out = b.out;
    stream_.avail_out = b.outSize;
    // With LZMA_CONCATENATED the end of the stream is reported only under LZMA_FINISH, as another
    // stream could still follow. So after the last bytes are taken, decode() makes one more step
    // with empty input and inputEnded set. That is also why nextStream() is not overridden here.
    lzma_ret status = lzma_code(&stream_, b.inputEnded ? LZMA_FINISH : LZMA_RUN);
    GzipDecoder::advance(b, stream_.next_in, stream_.next_out);
    switch (status) {
      case LZMA_OK:
        return Step::Going;
      case LZMA_STREAM_END:
        return Step::StreamEnded;
      case LZMA_BUF_ERROR:  // no progress: the caller tells a stream cut short
        return Step::Going;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return Step::Corrupt;
    }
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

  Step step(Buffers& b) override {
    ZSTD_inBuffer in{b.in, b.inSize, 0};
    ZSTD_outBuffer out{b.out, b.outSize, 0};
    std::size_t status = ZSTD_decompressStream(context_, &out, &in);
    GzipDecoder::advance(b, b.in + in.pos, b.out + out.pos);
    if (ZSTD_isError(status)) {
      if (ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      return Step::Corrupt;
    }
    // 0: a frame was decoded and written out whole; the next one, if any, follows by itself.
    return status == 0 ? Step::StreamEnded : Step::Going;
  }

 private:
  ZSTD_DCtx* context_;
};

// --- the decompressing source -------------------------------------------------------------------

constexpr std::size_t kMagicSize = 6;

std::unique_ptr<Decoder> decoderFor(Compression compression) {
  switch (compression) {
    case Compression::Gzip:
      return std::make_unique<GzipDecoder>();
    case Compression::Bzip2:
      return std::make_unique<Bzip2Decoder>();
    case Compression::Xz:
      return std::make_unique<XzDecoder>();
    case Compression::Zstd:
      return std::make_unique<ZstdDecoder>();
    // No decoder means the input is not compressed, and DecompressingSource then passes it
    // through.
    default:
      return nullptr;
  }
}

// The first bytes of an input, read ahead to recognise its format, then handed out before the
// rest.
class PeekedInput {
 public:
  explicit PeekedInput(std::unique_ptr<InputSource> input) : input_(std::move(input)) {}

  // Reads up to kMagicSize bytes ahead; false when the input failed.
  bool peek(XMLParseError& error) {
    // Loops because a source may give fewer bytes than asked for, as a pipe does. kMagicSize is
    // the length of the longest signature in compressionOf(), xz's six bytes; a longer signature
    // needs a larger value.
    while (peekedSize_ < kMagicSize) {
      std::optional<std::size_t> count =
          input_->read(std::span(peeked_).subspan(peekedSize_), error);
      if (!count) return false;
      // An input shorter than the signature is no failure; peeked() then covers just the bytes
      // there are.
      if (*count == 0) break;
      peekedSize_ += *count;
    }
    return true;
  }
  std::span<const std::byte> peeked() const { return std::span(peeked_).first(peekedSize_); }

  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) {
    if (handedOut_ < peekedSize_) {
      // The bytes read ahead are not topped up from the input, so the first read gives at most six
      // bytes however large the buffer is. Callers must not take a short count for the end.
      std::size_t count = std::min(buffer.size(), peekedSize_ - handedOut_);
      std::memcpy(buffer.data(), peeked_.data() + handedOut_, count);
      handedOut_ += count;
      return count;
    }
    return input_->read(buffer, error);
  }

 private:
  std::unique_ptr<InputSource> input_;
  std::array<std::byte, kMagicSize> peeked_{};
  std::size_t peekedSize_ = 0;
  std::size_t handedOut_ = 0;
};

// The first read looks at the format and picks the decoder; from then on reads go either straight
// to the input or through decode(). As in FileSource, a failure is kept and repeated.
class DecompressingSource final : public InputSource {
 public:
  explicit DecompressingSource(std::unique_ptr<InputSource> input) : input_(std::move(input)) {}

  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    if (failure_) {
      error = *failure_;
      return std::nullopt;
    }
    if (!started_ && !start(error)) return fail(error, error);
    if (!decoder_) {
      std::optional<std::size_t> count = input_.read(buffer, error);
      if (!count) return fail(error, error);
      return count;
    }
    return decode(buffer, error);
  }

 private:
  static constexpr std::size_t kInputPiece = std::size_t{256} << 10;

  bool start(XMLParseError& error) {
    started_ = true;
    if (!input_.peek(error)) return false;
    compression_ = compressionOf(input_.peeked());
    decoder_ = decoderFor(compression_);
    // Plain input is read directly into the caller's buffer and needs no piece of its own.
    if (decoder_) in_.resize(kInputPiece);
    return true;
  }

  // Runs steps until there is output, the input ends or something fails. A count of 0 would mean
  // the end to the caller, so a step without output, such as one that took just a header, must not
  // return.
  std::optional<std::size_t> decode(std::span<std::byte> buffer, XMLParseError& error) {
    for (;;) {
      // Refills only when the piece is used up, since refill() writes over in_ from its start.
      if (inAt_ == inEnd_ && !inputEnded_ && !refill(error)) return fail(error, error);
      // The input may end only between streams; anywhere else the decoder gets a step with empty
      // input, to hand out what it still holds or to show that the stream was cut short.
      if (inAt_ == inEnd_ && inputEnded_ && betweenStreams_) return 0;
      // Bytes after a finished stream are taken as the start of another, so gzip files joined
      // together decode as one, and anything else there is reported as corrupt.
      if (inAt_ < inEnd_ && betweenStreams_) {
        decoder_->nextStream();
        betweenStreams_ = false;
      }
      Buffers b{reinterpret_cast<const std::uint8_t*>(in_.data()) + inAt_, inEnd_ - inAt_,
                reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), inputEnded_};
      std::size_t inBefore = b.inSize;
      Step step = decoder_->step(b);
      std::size_t taken = inBefore - b.inSize;
      inAt_ += taken;
      // Counts over all pieces and streams, while inAt_ starts again with each piece: after the 6
      // bytes read ahead and 100 of the next piece inAt_ is 100 and consumed_ is 106.
      consumed_ += taken;
      std::size_t written = buffer.size() - b.outSize;
      if (step == Step::Corrupt) return fail(corrupt("corrupt", consumed_), error);
      // Noted before the output is returned, so the next call knows that a stream has ended.
      if (step == Step::StreamEnded) betweenStreams_ = true;
      if (written > 0) return written;
      if (taken > 0 || betweenStreams_) continue;
      // Nothing came out and nothing was taken: with no input left, a stream that has not ended
      // was cut short; with input left, the decoder cannot go on.
      if (inAt_ == inEnd_ && inputEnded_) return fail(corrupt("cut short", consumed_), error);
      if (inAt_ < inEnd_) return fail(corrupt("corrupt", consumed_), error);
    }
  }

  bool refill(XMLParseError& error) {
    std::optional<std::size_t> count = input_.read(std::span(in_), error);
    if (!count) return false;
    inAt_ = 0;
    inEnd_ = *count;
    // Stays true once set, because decode() does not refill after it; xz relies on this, as
    // LZMA_FINISH must not be followed by LZMA_RUN.
    inputEnded_ = *count == 0;
    return true;
  }

  XMLParseError corrupt(const char* what, std::uint64_t offset) const {
    XMLParseError error;
    error.code = XMLParseError::kCorruptInput;
    // Gives, for example, "gzip data cut short".
    error.message = std::string(compressionName(compression_)) + " data " + what;
    error.byteOffset = offset;
    return error;
  }

  // failure is taken by value, so callers may pass the same object for both arguments: the copy is
  // made before error is assigned.
  std::optional<std::size_t> fail(XMLParseError failure, XMLParseError& error) {
    failure_ = failure;
    error = std::move(failure);
    return std::nullopt;
  }

  PeekedInput input_;
  bool started_ = false;
  Compression compression_ = Compression::None;
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::byte> in_;
  // The bytes from inAt_ up to inEnd_ are read but not yet taken. Both start at 0, which makes the
  // first decode() refill.
  std::size_t inAt_ = 0;
  std::size_t inEnd_ = 0;
  bool inputEnded_ = false;
  bool betweenStreams_ = false;  // a stream ended and no byte of another has been taken
  std::uint64_t consumed_ = 0;   // compressed bytes the decoder has taken
  std::optional<XMLParseError> failure_;
};

}  // namespace

// Goes by the leading bytes alone; a start too short for a signature does not match it.
Compression compressionOf(std::span<const std::byte> start) noexcept {
  auto begins = [&](std::initializer_list<unsigned> magic) {
    if (start.size() < magic.size()) return false;
    std::size_t i = 0;
    for (unsigned byte : magic) {
      if (std::to_integer<unsigned>(start[i++]) != byte) return false;
    }
    return true;
  };
  if (begins({0x1F, 0x8B})) return Compression::Gzip;
  // The fourth byte is bzip2's block size, a digit from 1 to 9. Testing it keeps text such as
  // "BZhello" from being taken for bzip2, as 'e' is no digit.
  if (begins({'B', 'Z', 'h'}) && start.size() >= 4 && std::to_integer<unsigned>(start[3]) >= '1' &&
      std::to_integer<unsigned>(start[3]) <= '9') {
    return Compression::Bzip2;
  }
  if (begins({0xFD, '7', 'z', 'X', 'Z', 0x00})) return Compression::Xz;
  if (begins({0x28, 0xB5, 0x2F, 0xFD})) return Compression::Zstd;
  return Compression::None;
}

std::string_view compressionName(Compression compression) noexcept {
  switch (compression) {
    case Compression::Gzip:
      return "gzip";
    case Compression::Bzip2:
      return "bzip2";
    case Compression::Xz:
      return "xz";
    case Compression::Zstd:
      return "zstd";
    default:
      return "";
  }
}

std::unique_ptr<InputSource> fileSource(const std::filesystem::path& path) {
  return std::make_unique<FileSource>(path);
}

std::unique_ptr<InputSource> descriptorSource(int descriptor) {
  return std::make_unique<DescriptorSource>(descriptor);
}

std::unique_ptr<InputSource> decompressingSource(std::unique_ptr<InputSource> input) {
  // A null input gives a null source, so a caller can pass on a missing input and test the result
  // once.
  if (!input) return nullptr;
  return std::make_unique<DecompressingSource>(std::move(input));
}

}  // namespace orvane
