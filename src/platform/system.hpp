#pragma once

// What differs between the systems Orvane builds on, kept in one place: the cores a process may
// run on, handing freed memory back to the system, memory and file mappings, reading a file at
// an offset, and turning a number's decimal text into a double. Linux with glibc has every
// facility used here; other POSIX systems (macOS, the BSDs) get the fallbacks, and a port to a
// system without POSIX starts with this file. Internal and header-only: the library and the tool
// both use it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__)
#include <xlocale.h>
#endif

// The standard library converts decimal text to a double itself (libstdc++ 11 and later, MSVC;
// not libc++ 14, nor Apple's): then the C library's conversion is only the fallback.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define ORVANE_HAVE_FLOATING_FROM_CHARS 1
#else
#define ORVANE_HAVE_FLOATING_FROM_CHARS 0
#endif

namespace orvane::platform {

// The cores this process may run on (taskset, a container's cpuset), which may be fewer than the
// machine has; where the system cannot tell (no affinity call, as on macOS), the machine's
// cores. At least 1.
inline std::size_t allowedCores() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
#endif
  unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 1 : reported;
}

// Hands the memory free in the heaps back to the system, where the allocator can be asked to
// (glibc keeps what other threads freed in their own arenas); elsewhere nothing.
inline void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// A flag for mmap that reads a file's pages in as it is mapped, so reading the mapping takes no
// page faults; 0 where the system has no such flag (macOS, the BSDs).
#if defined(MAP_POPULATE)
inline constexpr int kMapPopulate = MAP_POPULATE;
#else
inline constexpr int kMapPopulate = 0;
#endif

// size bytes of zeroed memory straight from the system, or nullptr when there are none to be
// had; given back with unmapMemory(memory, size).
inline void* mapMemory(std::size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

inline void unmapMemory(void* memory, std::size_t size) { ::munmap(memory, size); }

// Reads up to size bytes of an open descriptor from offset on, leaving its position alone; the
// count read, 0 at the end, or -1 on failure. Retried when a signal interrupts it.
inline long readAt(int descriptor, void* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    ssize_t count = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return static_cast<long>(count);
  }
}

// A file open for reading, closed when it goes out of scope. Reads are retried when a signal
// interrupts them.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  // Whether it can be read again from its start as it was (not a pipe or a device).
  bool isRegularFile() const {
    struct stat status {};
    return ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  }

  // The size of a regular file as it is now; nothing for anything else or when it cannot be
  // told.
  std::optional<std::uint64_t> regularFileSize() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
  }

  // Reads up to size bytes from where the last read stopped; the count read, 0 at the end, or
  // -1 on failure.
  long read(char* buffer, std::size_t size) {
    for (;;) {
      ssize_t count = ::read(fd_, buffer, size);
      if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
  }

  // Reads up to size bytes from offset on, leaving the position of read() alone; the count read,
  // 0 at the end, or -1 on failure.
  long readAt(char* buffer, std::size_t size, std::uint64_t offset) {
    return platform::readAt(fd_, buffer, size, offset);
  }

 private:
  int fd_;
};

// The double nearest to a decimal number's text, through the C library: text is a number as JSON
// writes it (an optional minus, digits, an optional fraction and exponent). Correctly rounded
// like std::from_chars; ±infinity when the number is too big for a double, and ±0 when it is too
// small. The C locale is used whatever the program's locale is, so the decimal point is '.'.
inline double decimalToDoubleInC(std::string_view text) {
  // strtod wants a terminated string; numbers longer than the buffer are rare.
  char local[64];
  std::string longer;
  const char* terminated = local;
  if (text.size() < sizeof local) {
    text.copy(local, text.size());
    local[text.size()] = '\0';
  } else {
    longer.assign(text);
    terminated = longer.c_str();
  }
  int savedErrno = errno;
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__)
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  double number =
      cLocale ? ::strtod_l(terminated, nullptr, cLocale) : std::strtod(terminated, nullptr);
#else
  // Elsewhere the C locale is put in place for this thread alone, for the one call.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  locale_t previous = cLocale ? ::uselocale(cLocale) : locale_t{};
  double number = std::strtod(terminated, nullptr);
  if (previous) ::uselocale(previous);
#endif
  errno = savedErrno;  // ERANGE says nothing the value does not
  return number;
}

// The double nearest to a decimal number's text (as for decimalToDoubleInC) when it has at most
// 15 significant digits and a power of ten from 1e-22 to 1e22: both are then doubles exactly,
// and one multiplication or division rounds once, correctly. Prices, coordinates and measures
// are mostly of this kind; false for any other text, which the C library converts.
inline bool decimalToDoubleQuickly(std::string_view text, double& number) {
#if FLT_EVAL_METHOD == 0  // arithmetic in doubles, not in wider registers that round twice
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t at = 0;
  bool negative = text.starts_with('-');
  if (negative) ++at;
  std::uint64_t significand = 0;
  int digits = 0;
  int exponent = 0;
  bool inFraction = false;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (inFraction) --exponent;
    if (significand == 0 && c == '0') continue;  // leading zeros are not significant
    if (++digits > 15) return false;
    significand = significand * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (at < text.size()) {  // 'e' or 'E', an optional sign, digits
    ++at;
    bool negativeExponent = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (text.size() - at > 3) return false;
    int written = 0;
    for (; at < text.size(); ++at) written = written * 10 + (text[at] - '0');
    exponent += negativeExponent ? -written : written;
  }
  if (significand == 0) {
    number = negative ? -0.0 : 0.0;
    return true;
  }
  if (exponent < -22 || exponent > 22) return false;
  double value = static_cast<double>(significand);
  value = exponent < 0 ? value / kPowersOfTen[-exponent] : value * kPowersOfTen[exponent];
  number = negative ? -value : value;
  return true;
#else
  (void)text;
  (void)number;
  return false;
#endif
}

// The double nearest to a decimal number's text (as for decimalToDoubleInC), with no help from
// the standard library: the quick way where it holds, else the C library's.
inline double portableDecimalToDouble(std::string_view text) {
  double number = 0;
  if (decimalToDoubleQuickly(text, number)) return number;
  return decimalToDoubleInC(text);
}

// The double nearest to a decimal number's text (as for decimalToDoubleInC), with the standard
// library's conversion where it has one.
inline double decimalToDouble(std::string_view text) {
#if ORVANE_HAVE_FLOATING_FROM_CHARS
  double number = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc()) {
    return number;
  }
  // Beyond a double's range, one way or the other: the C library tells which.
  return decimalToDoubleInC(text);
#else
  return portableDecimalToDouble(text);
#endif
}

}  // namespace orvane::platform
