// ParametersHelper::FindDifferences: one line per difference, named by its
// JSON Pointer, left-hand members first, then those only on the right; past
// kMaxListedDifferences lines, one more line counts the rest.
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

// The walk of two records. The path to where it is stands as a stack of
// names and indices and becomes text only for a line that is listed, so
// that equal records cost about what comparing them does.
class Differ {
 public:
  explicit Differ(std::string root) : root_(std::move(root)) {}

  std::size_t found() const { return listed_.size() + unlisted_; }

  // The lines listed, then one line counting those past the limit.
  void Report(std::vector<VelUnicodeString>& differences) {
    for (std::string& line : listed_) {
      differences.push_back(VelUnicodeStringAccess::AdoptValidUtf8(std::move(line)));
    }
    if (unlisted_ > 0) {
      differences.push_back(VelUnicodeStringAccess::AdoptValidUtf8(
          "\u2026 and " + std::to_string(unlisted_) +
          (unlisted_ == 1 ? " more difference" : " more differences")));
    }
  }

  void Records(const Members& lhs, const Members& rhs) {
    MemberLookup right(rhs);
    std::size_t matched = 0;
    Members::Cursor paired = rhs.Start();
    for (Members::Cursor cursor = lhs.Start(); !cursor.Done();) {
      Member member = cursor.Next();
      // Records written in the same order pair up without a look-up.
      std::optional<ValueRef> other;
      if (!paired.Done()) {
        Member candidate = paired.Next();
        if (candidate.name == member.name) other = candidate.value;
      }
      if (!other) other = right.Find(member.name);
      path_.push_back({member.name, 0});
      if (other) {
        ++matched;
        Values(member.value, *other);
      } else {
        Line([] { return std::string("missing on the right"); });
      }
      path_.pop_back();
    }
    // Names are unique: when every right member was paired, none is missing.
    if (matched == rhs.size()) return;
    MemberLookup left(lhs);
    for (Members::Cursor cursor = rhs.Start(); !cursor.Done();) {
      Member member = cursor.Next();
      if (left.Find(member.name)) continue;
      path_.push_back({member.name, 0});
      Line([] { return std::string("missing on the left"); });
      path_.pop_back();
    }
  }

 private:
  // A name in a record, or with `name` null, an index in an array.
  struct Step {
    std::string_view name;
    std::uint64_t index;
  };

  void Values(const ValueRef& lhs, const ValueRef& rhs) {
    if (lhs.kind == Kind::kRecord && rhs.kind == Kind::kRecord) {
      Records(Members(lhs.node), Members(rhs.node));
    } else if (lhs.kind == Kind::kArray && rhs.kind == Kind::kArray) {
      Arrays(lhs.node, rhs.node);
    } else if (!internal::ValuesEqual(lhs, rhs)) {
      Line([&] { return Shown(lhs) + " != " + Shown(rhs); });
    }
  }

  // The length first when it differs, then the elements both arrays have.
  void Arrays(const internal::Word* lhs, const internal::Word* rhs) {
    std::uint64_t lhs_count = internal::CountOf(lhs);
    std::uint64_t rhs_count = internal::CountOf(rhs);
    if (lhs_count != rhs_count) {
      Line([&] { return Elements(lhs_count) + " != " + Elements(rhs_count); });
    }
    internal::NodeCursor left(lhs, false);
    internal::NodeCursor right(rhs, false);
    for (std::uint64_t index = 0; !left.Done() && !right.Done(); ++index) {
      path_.push_back({std::string_view(), index});
      Values(internal::ViewOf(left.Next().value), internal::ViewOf(right.Next().value));
      path_.pop_back();
    }
  }

  // One difference: listed while under the limit, else only counted.
  template <class Text>
  void Line(const Text& text) {
    if (listed_.size() == ParametersHelper::kMaxListedDifferences) {
      ++unlisted_;
      return;
    }
    listed_.push_back(Path() + ": " + text());
  }

  // The JSON Pointer of where the walk is: '~' and '/' escaped as RFC 6901 says.
  std::string Path() const {
    std::string path = root_;
    for (const Step& step : path_) {
      path += '/';
      if (step.name.data() == nullptr) {
        path += std::to_string(step.index);
        continue;
      }
      for (char c : step.name) {
        if (c == '~') {
          path += "~0";
        } else if (c == '/') {
          path += "~1";
        } else {
          path += c;
        }
      }
    }
    return path;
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

  std::string root_;
  std::vector<Step> path_;
  std::vector<std::string> listed_;
  std::size_t unlisted_ = 0;
};

}  // namespace

bool ParametersHelper::FindDifferences(const VelUnicodeString& path, const Parameters& lhs,
                                       const Parameters& rhs,
                                       std::vector<VelUnicodeString>& differences) {
  Differ differ(path.Utf8());
  differ.Records(Members(internal::Record::Of(lhs)), Members(internal::Record::Of(rhs)));
  differ.Report(differences);
  return differ.found() == 0;
}

}  // namespace ZYL
