#include "input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/system.hpp"

namespace orvane::tool {

std::string unreadableReason(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

bool readAll(std::FILE* file, std::string& text) {
  constexpr std::size_t kPiece = 1 << 20;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    text.reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  std::size_t size = 0;
  while (true) {
    text.resize(std::max(text.capacity(), size + kPiece));
    std::size_t wanted = text.size() - size;
    std::size_t got = std::fread(text.data() + size, 1, wanted, file);
    size += got;
    if (got < wanted) break;
  }
  text.resize(size);
  return !std::ferror(file);
}

namespace {

// Whether status is that of a pipe made by pipe() (a shell's |), not a named pipe: opening a
// named pipe again waits for a writer, which never comes once the one there was has closed it.
bool isUnnamedPipe(const struct stat& status) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  struct stat pipeStatus {};
  bool same = fstat(ends[0], &pipeStatus) == 0 && pipeStatus.st_dev == status.st_dev;
  close(ends[0]);
  close(ends[1]);
  return same;
}

}  // namespace

const char* reopenableStandardInput() {
  constexpr const char* kPath = "/dev/stdin";
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0 || access(kPath, R_OK) != 0) return nullptr;
  if (S_ISCHR(status.st_mode) || (S_ISFIFO(status.st_mode) && isUnnamedPipe(status))) {
    return kPath;
  }
  return S_ISREG(status.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 ? kPath : nullptr;
}

std::optional<Compression> compressionOfFile(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::byte start[8];
  off_t offset = lseek(descriptor, 0, SEEK_CUR);
  long count = offset < 0 ? -1
                          : platform::readAt(descriptor, start, sizeof start,
                                             static_cast<std::uint64_t>(offset));
  if (count < 0) return std::nullopt;
  return compressionOf(std::span(start, static_cast<std::size_t>(count)));
}

// Opened only when stat() finds a regular file: opening a named pipe would wake its writer.
std::optional<Compression> compressionOfFile(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::optional<Compression> compression = compressionOfFile(descriptor);
  close(descriptor);
  return compression;
}

bool readAll(InputSource& source, std::string& text, XMLParseError& error, std::uint64_t atMost) {
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t size = 0;
  while (atMost == 0 || size <= atMost) {
    text.resize(std::max(text.capacity(), size + kPiece));
    std::optional<std::size_t> count =
        source.read(std::as_writable_bytes(std::span(text).subspan(size)), error);
    if (!count) return false;
    if (*count == 0) break;
    size += *count;
  }
  text.resize(size);
  return true;
}

// --- the guard of a mapped text -----------------------------------------------------------------

namespace {

// The mapped text a bus error may hit. The tool maps one input at a time.
std::atomic<std::uintptr_t> guardedStart{0};
std::atomic<std::size_t> guardedSize{0};
std::atomic<bool> guardedFault{false};
struct sigaction actionBeforeGuard {};

// Runs on the thread that touched a page the file no longer has. Zero pages over the whole
// mapping let that read, and any other thread's, go on to a fault of their own.
void onBusError(int signal, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::uintptr_t start = guardedStart.load();
  std::size_t size = guardedSize.load();
  if (start != 0 && address >= start && address - start < size &&
      mmap(reinterpret_cast<void*>(start), size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
           -1, 0) != MAP_FAILED) {
    guardedFault.store(true);
    return;
  }
  // Not the text's: handled as it would have been without the guard. A fault recurs when the
  // handler returns; a signal that was sent is sent again.
  sigaction(SIGBUS, &actionBeforeGuard, nullptr);
  if (info->si_code <= 0) raise(signal);
}

void guard(void* start, std::size_t size) {
  guardedFault.store(false);
  guardedSize.store(size);
  guardedStart.store(reinterpret_cast<std::uintptr_t>(start));
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &actionBeforeGuard);
}

void unguard() {
  sigaction(SIGBUS, &actionBeforeGuard, nullptr);
  guardedStart.store(0);
}

}  // namespace

// --- the text -----------------------------------------------------------------------------------

InputText::~InputText() { unmap(); }

void InputText::unmap() noexcept {
  if (mapped_ == nullptr) return;
  unguard();
  munmap(mapped_, size_);
  close(descriptor_);
  mapped_ = nullptr;
  descriptor_ = -1;
}

bool InputText::load(std::FILE* file) {
  struct stat status {};
  int descriptor = fileno(file);
  bool mappable = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                  status.st_size > 0 && lseek(descriptor, 0, SEEK_CUR) == 0 &&
                  std::ftell(file) == 0;
  if (mappable) {
    auto size = static_cast<std::size_t>(status.st_size);
    // Kept open apart from file (which the caller may close) to ask the file's size afterwards.
    int kept = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    void* mapped =
        kept < 0 ? MAP_FAILED
                 : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | platform::kMapPopulate, kept, 0);
    if (mapped != MAP_FAILED) {
      mapped_ = mapped;
      size_ = size;
      descriptor_ = kept;
      guard(mapped_, size_);
      return true;
    }
    if (kept >= 0) close(kept);
  }
  return readAll(file, read_);
}

std::string_view InputText::text() const {
  if (mapped_ != nullptr) return {static_cast<const char*>(mapped_), size_};
  return read_;
}

bool InputText::changed() const {
  if (mapped_ == nullptr) return false;
  struct stat status {};
  bool shrank =
      fstat(descriptor_, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < size_;
  return guardedFault.load() || shrank;
}

}  // namespace orvane::tool
