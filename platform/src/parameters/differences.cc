// ParametersHelper::FindDifferences: one line per difference, named by its
// JSON Pointer, left-hand members first, then those only on the right.
#include <string>
#include <vector>

#include "parameters/equality.h"
#include "parameters/json_writer.h"
#include "strings/vel_unicode_string_access.h"
#include "zyl/parameters.h"

namespace ZYL {

namespace {

using internal::Kind;
using internal::Member;
using internal::MemberLookup;
using internal::Members;
using internal::ValueRef;

// Values longer than this are shown cut, ending in "...".
constexpr std::size_t kShownBytes = 60;

class Differ {
 public:
  Differ(std::string path, std::vector<VelUnicodeString>& lines)
      : path_(std::move(path)), lines_(lines) {}

  bool found() const { return found_; }

  void Records(const Members& lhs, const Members& rhs) {
    MemberLookup left(lhs);
    MemberLookup right(rhs);
    for (Members::Cursor cursor = lhs.Start(); !cursor.Done();) {
      Member member = cursor.Next();
      std::size_t mark = Enter(member.name);
      if (std::optional<ValueRef> other = right.Find(member.name)) {
        Values(member.value, *other);
      } else {
        Line("missing on the right");
      }
      path_.resize(mark);
    }
    for (Members::Cursor cursor = rhs.Start(); !cursor.Done();) {
      Member member = cursor.Next();
      if (left.Find(member.name)) continue;
      std::size_t mark = Enter(member.name);
      Line("missing on the left");
      path_.resize(mark);
    }
  }

 private:
  void Values(const ValueRef& lhs, const ValueRef& rhs) {
    if (lhs.kind == Kind::kRecord && rhs.kind == Kind::kRecord) {
      Records(Members(lhs.node), Members(rhs.node));
    } else if (lhs.kind == Kind::kArray && rhs.kind == Kind::kArray) {
      Arrays(lhs.node, rhs.node);
    } else if (!internal::ValuesEqual(lhs, rhs)) {
      Line(Shown(lhs) + " != " + Shown(rhs));
    }
  }

  // The length first when it differs, then the elements both arrays have.
  void Arrays(const internal::Word* lhs, const internal::Word* rhs) {
    std::uint64_t lhs_count = internal::CountOf(lhs);
    std::uint64_t rhs_count = internal::CountOf(rhs);
    if (lhs_count != rhs_count) {
      Line(Elements(lhs_count) + " != " + Elements(rhs_count));
    }
    internal::NodeCursor left(lhs, false);
    internal::NodeCursor right(rhs, false);
    for (std::uint64_t index = 0; !left.Done() && !right.Done(); ++index) {
      std::size_t mark = path_.size();
      path_ += '/';
      path_ += std::to_string(index);
      Values(internal::ViewOf(left.Next().value), internal::ViewOf(right.Next().value));
      path_.resize(mark);
    }
  }

  // Appends "/name" with '~' and '/' escaped as RFC 6901 says.
  std::size_t Enter(std::string_view name) {
    std::size_t mark = path_.size();
    path_ += '/';
    for (char c : name) {
      if (c == '~') {
        path_ += "~0";
      } else if (c == '/') {
        path_ += "~1";
      } else {
        path_ += c;
      }
    }
    return mark;
  }

  void Line(const std::string& text) {
    found_ = true;
    lines_.push_back(VelUnicodeStringAccess::AdoptValidUtf8(path_ + ": " + text));
  }

  static std::string Elements(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " element" : " elements");
  }

  static std::string Shown(const ValueRef& value) {
    std::string text = internal::ValueText(value);
    if (text.size() <= kShownBytes) return text;
    std::size_t cut = kShownBytes - 3;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
      --cut;
    }
    text.resize(cut);
    return text + "...";
  }

  std::string path_;
  std::vector<VelUnicodeString>& lines_;
  bool found_ = false;
};

}  // namespace

bool ParametersHelper::FindDifferences(const VelUnicodeString& path, const Parameters& lhs,
                                       const Parameters& rhs,
                                       std::vector<VelUnicodeString>& differences) {
  Differ differ(path.Utf8(), differences);
  differ.Records(Members(internal::Record::Of(lhs)), Members(internal::Record::Of(rhs)));
  return !differ.found();
}

}  // namespace ZYL
