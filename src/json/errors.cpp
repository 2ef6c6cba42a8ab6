// Where a JSON read failed, told as a JSONParseError.

#include "json/errors.hpp"

#include "json/parse.hpp"
#include "json/tree_builder.hpp"

namespace orvane::json {

void fail(rapidjson::ParseErrorCode code, std::size_t offset, const text::TextPosition& at,
          JSONParseError& error) {
  error.code = static_cast<int>(code);
  error.message = rapidjson::GetParseError_En(code);
  error.offset = offset;
  error.line = at.line;
  error.column = at.column + 1;
}

namespace {

// RapidJSON's handler that builds nothing and stops the reader only where the tree builder
// would (at a number beyond every double), so a malformed text fails with the same code and
// offset as when read into a tree.
class FaultFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FaultFinder> {
 public:
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    numberTooBig_ = !JSONTreeBuilder::convertNumber({text, length}).has_value();
    return !numberTooBig_;
  }
  bool stoppedOnNumberTooBig() const { return numberTooBig_; }

 private:
  bool numberTooBig_ = false;
};

// As parse, for the code and offset alone: where a text known to be malformed fails.
template <unsigned kFlags, typename Input>
void findFault(Input& input, rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::Reader reader;
  FaultFinder finder;
  rapidjson::ParseResult result = reader.Parse<kFlags>(input, finder);
  code = finder.stoppedOnNumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
}

}  // namespace

// Where a text read from memory fails, as a read into a tree would say (a NUL byte after the
// root included); false when it reads whole after all.
bool locateFault(std::string_view text, bool utf8, rapidjson::ParseErrorCode& code,
                 std::size_t& offset) {
  TextInput input(text);
  if (utf8) {
    findFault<kFastFlags>(input, code, offset);
  } else {
    findFault<kCheckingFlags>(input, code, offset);
  }
  if (code == rapidjson::kParseErrorNone && input.Tell() < text.size()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = input.Tell();
  }
  return code != rapidjson::kParseErrorNone;
}

}  // namespace orvane::json
