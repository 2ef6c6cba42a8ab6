#pragma once

// The shared corpus's small documents, for the benchmarks of many small reads: its top-level
// files under 64 KB that are UTF-8, read whole, in name order (the malformed and the large
// documents live in its subdirectories). Empty where the corpus is not there.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

inline constexpr std::uintmax_t kSmallDocumentLimit = 64 * 1024;

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// UTF-8 by its declaration (or its lack of one) and its first bytes: no UTF-16 byte order mark,
// no encoding declared other than UTF-8.
inline bool isUTF8Document(std::string_view text) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return true;
  std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return true;
  std::string name(declaration.substr(quote + 1, 5));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf-8" && declaration.size() > quote + 6 &&
         (declaration[quote + 6] == '"' || declaration[quote + 6] == '\'');
}

inline std::vector<std::string> smallCorpusDocuments(const std::filesystem::path& corpus) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      if (entry.file_size() < kSmallDocumentLimit) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const auto& file : files) {
    std::string text = readFile(file);
    if (isUTF8Document(text)) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace orvane::bench
