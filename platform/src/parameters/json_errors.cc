// Finding the first fault of a refused JSON text. simdjson says only what kind
// of fault it met; this scan says where, and with a more precise reason. It
// keeps its open containers on a stack of its own, so any depth is safe.
#include "parameters/json_errors.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ZYL::internal {

namespace {

// Scans a JSON text from its start to the first fault and reports the reason with a line and
// column. DescribeRefusal runs one Scanner, whose FirstFault hands the object to Value, which
// calls Key and Scalar for the parts. They share at_, which a successful step leaves just past
// what it read; an empty optional means no fault. A Fault carries a byte offset, turned into a
// position only at the end.
struct Fault {
  std::size_t at;
  std::string_view reason;  // valid while the scanner lives
};

class Scanner {
 public:
  Scanner(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<Fault> FirstFault() {
    SkipSpace();
    // A text of nothing but white space ends up here too.
    if (at_ == text_.size()) return Fault{at_, "the text is empty"};
    // Value would take an array or a scalar as well, so the demand for an object is made here.
    if (text_[at_] != '{') return Fault{at_, "the top-level value is not an object"};
    if (auto fault = Value()) return fault;
    SkipSpace();
    if (at_ != text_.size()) return Fault{at_, "text after the end of the object"};
    return std::nullopt;
  }

 private:
  // One value, containers included: an explicit stack instead of recursion.
  std::optional<Fault> Value() {
    std::vector<char> open;  // '{' or '['
    // True where a value must start, false right after one, when only a comma or the closing
    // bracket may follow.
    bool expect_value = true;
    for (;;) {
      SkipSpace();
      if (expect_value) {
        if (at_ == text_.size()) return Fault{at_, "the text ends before its value"};
        char c = text_[at_];
        if (c == '{' || c == '[') {
          // Tested before the push, so max_depth_ containers may be open at once: with a limit of
          // 2, the third bracket of [[[ is the fault.
          if (static_cast<int>(open.size()) >= max_depth_) {
            return Fault{at_, depth_reason_};
          }
          open.push_back(c);
          ++at_;
          SkipSpace();
          // An empty container is closed here and nowhere else. After a comma the closing bracket
          // is not accepted, so [1,] faults at the ] with "expected a value".
          if (at_ < text_.size() && text_[at_] == (c == '{' ? '}' : ']')) {
            ++at_;
            open.pop_back();
            expect_value = false;
          } else if (c == '{') {
            if (auto fault = Key()) return fault;
          }
          // The stack is empty here only when the outermost container was itself empty; otherwise
          // the next round reads the first value.
          if (open.empty()) return std::nullopt;
          continue;
        }
        if (auto fault = Scalar()) return fault;
        expect_value = false;
        if (open.empty()) return std::nullopt;
        continue;
      }
      // After a value inside a container: a comma or the container's end.
      if (at_ == text_.size()) return Fault{at_, "the text ends inside a container"};
      char close = open.back() == '{' ? '}' : ']';
      char c = text_[at_];
      if (c == close) {
        ++at_;
        open.pop_back();
        if (open.empty()) return std::nullopt;
        continue;
      }
      if (c != ',') {
        return Fault{at_, open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'"};
      }
      ++at_;
      if (open.back() == '{') {
        SkipSpace();
        // A comma in an object must lead to another name, so {"a":1,} faults at the closing brace.
        if (auto fault = Key()) return fault;
      }
      expect_value = true;
    }
  }

  // A member's name and its colon; the value comes next.
  std::optional<Fault> Key() {
    if (at_ == text_.size() || text_[at_] != '"') return Fault{at_, "expected a name"};
    if (auto fault = String()) return fault;
    SkipSpace();
    if (at_ == text_.size() || text_[at_] != ':') return Fault{at_, "expected ':'"};
    ++at_;
    return std::nullopt;
  }

  std::optional<Fault> Scalar() {
    char c = text_[at_];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    // Only the literal's own letters are matched. In [truex] the scan goes on at the x, which then
    // faults as a missing comma or bracket.
    for (std::string_view literal : {"true", "false", "null"}) {
      if (text_.substr(at_, literal.size()) == literal) {
        at_ += literal.size();
        return std::nullopt;
      }
    }
    return Fault{at_, "expected a value"};
  }

  std::optional<Fault> String() {
    // The opening quote's place is kept because an unterminated string is reported there, not at
    // the end of the text.
    std::size_t start = at_++;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return std::nullopt;
      }
      if (c < 0x20) return Fault{at_, "control character in a string"};
      if (c == '\\') {
        if (auto fault = Escape()) return fault;
        continue;
      }
      if (c >= 0x80) {
        if (auto fault = Utf8Sequence()) return fault;
        continue;
      }
      ++at_;
    }
    return Fault{start, "unterminated string"};
  }

  std::optional<Fault> Escape() {
    std::size_t start = at_++;
    if (at_ == text_.size()) return Fault{start, "invalid escape"};
    char c = text_[at_];
    if (c != 'u') {
      if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return Fault{start, "invalid escape"};
      }
      ++at_;
      return std::nullopt;
    }
    std::optional<unsigned> unit = HexUnit(at_ + 1);
    if (!unit) return Fault{start, "invalid escape"};
    // at_ stands on the 'u', so this passes it and four digits.
    at_ += 5;
    if (*unit >= 0xdc00 && *unit <= 0xdfff) return Fault{start, "lone surrogate"};
    if (*unit >= 0xd800 && *unit <= 0xdbff) {
      std::optional<unsigned> low;
      if (text_.substr(at_, 2) == "\\u") low = HexUnit(at_ + 2);
      if (!low || *low < 0xdc00 || *low > 0xdfff) return Fault{start, "lone surrogate"};
      at_ += 6;
    }
    return std::nullopt;
  }

  // The four hex digits at `from`, or nothing.
  std::optional<unsigned> HexUnit(std::size_t from) const {
    if (from + 4 > text_.size()) return std::nullopt;
    unsigned unit = 0;
    auto [end, error] = std::from_chars(text_.data() + from, text_.data() + from + 4, unit, 16);
    // from_chars stops at the first character that is no hex digit without calling it an error, so
    // 12g4 is caught by `end` alone.
    if (error != std::errc() || end != text_.data() + from + 4) return std::nullopt;
    return unit;
  }

  // One UTF-8 sequence of two to four bytes, shortest form, no surrogates.
  std::optional<Fault> Utf8Sequence() {
    // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the text fails the checks below without a length test.
    auto byte = [&](std::size_t i) {
      return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0u;
    };
    unsigned lead = byte(at_);
    int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    unsigned low = 0x80;
    unsigned high = 0xbf;  // bounds of the second byte
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and leads above
    // F4 lie beyond U+10FFFF.
    if (lead < 0xc2 || lead > 0xf4) return Fault{at_, "invalid UTF-8"};
    // The second byte alone rules out the remaining bad forms: overlong ones after E0 and F0,
    // surrogates after ED, and code points above U+10FFFF after F4.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
    if (byte(at_ + 1) < low || byte(at_ + 1) > high) return Fault{at_, "invalid UTF-8"};
    for (int i = 2; i < length; ++i) {
      if ((byte(at_ + i) & 0xc0) != 0x80) return Fault{at_, "invalid UTF-8"};
    }
    at_ += length;
    return std::nullopt;
  }

  std::optional<Fault> Number() {
    std::size_t start = at_;
    auto digits = [&] {
      std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (text_[at_] == '-') ++at_;
    std::size_t whole_start = at_;
    std::size_t whole = digits();
    // A lone minus sign has no digits, and 01 has a leading zero; 0 and 0.5 pass.
    if (whole == 0 || (whole > 1 && text_[whole_start] == '0')) {
      return Fault{start, "invalid number"};
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) return Fault{start, "invalid number"};
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return Fault{start, "invalid number"};
    }
    double value;
    // The grammar has been checked by now; the conversion is run only to learn whether the number
    // fits a double.
    auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    // Out of range both ways; only a large magnitude is refused (tiny ones read as 0).
    if (error == std::errc::result_out_of_range && Magnitude(start) > 0) {
      return Fault{start, "number out of range"};
    }
    return std::nullopt;
  }

  // The power of ten of the number's first nonzero digit, roughly: only its
  // sign matters, so the exponent saturates.
  long Magnitude(std::size_t start) const {
    std::size_t i = start + (text_[start] == '-' ? 1 : 0);
    long leading = 0;  // digits before the point, leading zeros left out
    long zeros = 0;    // zeros right after the point before the first nonzero digit
    bool nonzero = false;
    for (; i < at_ && text_[i] >= '0' && text_[i] <= '9'; ++i) {
      nonzero |= text_[i] != '0';
      if (nonzero) ++leading;
    }
    if (i < at_ && text_[i] == '.') {
      for (++i; i < at_ && text_[i] >= '0' && text_[i] <= '9'; ++i) {
        if (!nonzero && text_[i] == '0') ++zeros;
        nonzero |= text_[i] != '0';
      }
    }
    long exponent = 0;
    if (i < at_ && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      bool negative = i < at_ && text_[i] == '-';
      if (i < at_ && (text_[i] == '+' || text_[i] == '-')) ++i;
      // The cap keeps a long run of exponent digits from overflowing.
      for (; i < at_; ++i) exponent = std::min(exponent * 10 + (text_[i] - '0'), 100000L);
      if (negative) exponent = -exponent;
    }
    // For 1e400 this gives 0 + 400, which is positive, so the number is refused. For 0.001e-400
    // there are two zeros after the point, giving -3 - 400 = -403, and the number is let through.
    return (leading > 0 ? leading - 1 : -(zeros + 1)) + exponent;
  }

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  std::string_view text_;
  int max_depth_;
  // Must stay declared after max_depth_, which it reads while members are initialized in order. It
  // is a member because a Fault only views its reason.
  std::string depth_reason_ = "nesting deeper than " + std::to_string(max_depth_) + " levels";
  std::size_t at_ = 0;
};

}  // namespace

std::string DescribeRefusal(std::string_view text, int max_depth) {
  Scanner scanner(text, max_depth);
  std::optional<Fault> fault = scanner.FirstFault();
  // The scan found nothing to object to, so the caller gets an empty string and no position.
  if (!fault) return {};
  std::size_t line = 1;
  std::size_t column = 1;
  // Columns count characters, not bytes. In {"é" 1} the missing colon is noticed at byte offset 6,
  // but é takes two bytes, so the column is 6 and not 7.
  for (std::size_t i = 0; i < fault->at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      ++column;  // a character starts here
    }
  }
  return std::string(fault->reason) + " at line " + std::to_string(line) + ", column " +
         std::to_string(column);
}

}  // namespace ZYL::internal
