// The JSON reader: simdjson validates the text and builds its tape (nesting
// capped at kMaxDepth, so nothing here recurses deeper), then one pass copies
// the tape into a single frozen tree.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parameters/value.h"
#include "zyl/parameters.h"

namespace ZYL {

namespace {

using internal::Kind;
using internal::TreeBuilder;
using internal::Word;
namespace dom = simdjson::dom;

// Texts up to this size reuse the thread's parser, whose buffers then stay
// allocated; larger ones get a parser of their own, freed afterwards.
constexpr std::size_t kKeptTextLimit = std::size_t{4} << 20;
// Objects with more keys than this look for repeated keys in a hash set.
constexpr std::size_t kLinearKeyLimit = 64;

struct ParseScratch {
  ParseScratch() {
    // simdjson counts an empty container one level short, so it is given one
    // level more; the converter then applies the exact limit.
    if (parser.allocate(4096, Parameters::kMaxDepth + 1)) {
      throw std::bad_alloc();
    }
  }
  // The text copied with the padding simdjson reads past its end.
  const char* Padded(std::string_view text) {
    if (capacity < text.size() + simdjson::SIMDJSON_PADDING) {
      capacity = text.size() + simdjson::SIMDJSON_PADDING;
      padded = std::make_unique<char[]>(capacity);
    }
    std::memcpy(padded.get(), text.data(), text.size());
    return padded.get();
  }

  dom::parser parser;
  std::unique_ptr<char[]> padded;
  std::size_t capacity = 0;
};

std::uint64_t KeyHash(std::string_view key) {
  std::uint64_t hash = key.size() * 0x9e3779b97f4a7c15;
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, key.data() + i, 8);
    hash = (hash ^ bytes) * 0xff51afd7ed558ccd;
    hash ^= hash >> 32;
  }
  if (i < key.size()) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, key.data() + i, key.size() - i);
    hash = (hash ^ bytes) * 0xc4ceb9fe1a85ec53;
    hash ^= hash >> 29;
  }
  return hash;
}

// Key hashes of one large object: open addressing in one flat table.
class KeySet {
 public:
  // False when `hash` was there already.
  bool Insert(std::uint64_t hash) {
    hash |= 1;  // 0 marks a free slot
    if (2 * (size_ + 1) > slots_.size()) Rehash();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (slots_[at] == hash) return false;
      if (slots_[at] == 0) {
        slots_[at] = hash;
        ++size_;
        return true;
      }
    }
  }

 private:
  void Rehash() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(256, 2 * slots_.size()));
    old.swap(slots_);
    size_ = 0;
    for (std::uint64_t hash : old) {
      if (hash) Insert(hash);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

// Copies a simdjson document into a tree.
class Converter {
 public:
  // Trees take a word per 7 to 15 bytes of text in the usual documents.
  explicit Converter(std::size_t text_size) : builder_(text_size / 8 + 16) {}

  TreeBuilder& builder() { return builder_; }

  // Returns the levels the value spans (0 for a scalar).
  int Add(dom::element element) {
    dom::element_type type = element.type();
    if (type == dom::element_type::ARRAY) {
      return AddArray(element.get_array().value_unsafe());
    }
    if (type == dom::element_type::OBJECT) {
      return AddObject(element.get_object().value_unsafe());
    }
    AddScalar(element, type);
    return 0;
  }

 private:
  // Inlined into the loops below: most values are scalars, and a call per
  // number is a large share of the work on number-heavy texts.
  [[gnu::always_inline]] inline int AddMember(dom::element element) {
    dom::element_type type = element.type();
    if (type == dom::element_type::ARRAY || type == dom::element_type::OBJECT) {
      return Add(element);
    }
    AddScalar(element, type);
    return 0;
  }

  [[gnu::always_inline]] inline void AddScalar(dom::element element, dom::element_type type) {
    switch (type) {
      case dom::element_type::INT64:
        builder_.AddInteger(Kind::kInt64, element.get_int64().value_unsafe());
        break;
      case dom::element_type::UINT64:
        builder_.AddUnsigned(Kind::kUint64, element.get_uint64().value_unsafe());
        break;
      case dom::element_type::DOUBLE:
        builder_.AddDouble(element.get_double().value_unsafe());
        break;
      case dom::element_type::STRING:
        builder_.AddString(element.get_string().value_unsafe());
        break;
      case dom::element_type::BOOL:
        builder_.AddScalar(Kind::kBool, element.get_bool().value_unsafe());
        break;
      default:
        builder_.AddScalar(Kind::kNull, 0);
        break;
    }
  }

  int AddArray(dom::array array) {
    std::size_t header = builder_.BeginComposite();
    std::uint64_t count = 0;
    int below = 0;
    for (dom::element element : array) {
      below = std::max(below, AddMember(element));
      ++count;
    }
    builder_.EndComposite(header, Kind::kArray, count, below + 1);
    return below + 1;
  }

  int AddObject(dom::object object) {
    std::size_t header = builder_.BeginComposite();
    std::size_t first_key = key_hashes_.size();
    KeySet many_keys;
    std::uint64_t count = 0;
    int below = 0;
    bool repeated = false;
    for (dom::key_value_pair member : object) {
      std::uint64_t hash = KeyHash(member.key);
      if (count < kLinearKeyLimit) {
        repeated |= std::find(key_hashes_.begin() + first_key, key_hashes_.end(), hash) !=
                    key_hashes_.end();
        key_hashes_.push_back(hash);
      } else {
        if (count == kLinearKeyLimit) {
          for (std::size_t i = first_key; i < key_hashes_.size(); ++i) {
            many_keys.Insert(key_hashes_[i]);
          }
        }
        repeated |= !many_keys.Insert(hash);
      }
      builder_.AddString(member.key);
      below = std::max(below, AddMember(member.value));
      ++count;
    }
    key_hashes_.resize(first_key);
    builder_.EndComposite(header, Kind::kRecord, count, below + 1);
    if (repeated) MergeRepeatedKeys(header);
    return internal::HeightOf(builder_.at(header));
  }

  // Rewrites the record at `header`, the last node written, so that a
  // repeated name keeps its first position and its last value.
  void MergeRepeatedKeys(std::size_t header) {
    std::vector<internal::TreeMember> kept;
    std::unordered_map<std::string_view, std::size_t> index;
    for (internal::NodeCursor cursor(builder_.at(header), true); !cursor.Done();) {
      internal::TreeMember member = cursor.Next();
      auto [at, added] = index.try_emplace(member.name, kept.size());
      if (added) {
        kept.push_back(member);
      } else {
        kept[at->second].value = member.value;
      }
    }
    if (kept.size() == internal::CountOf(builder_.at(header))) return;
    TreeBuilder merged(builder_.size() - header);
    std::size_t merged_header = merged.BeginComposite();
    int below = 0;
    for (const internal::TreeMember& member : kept) {
      merged.AddString(member.name);
      merged.AddCopy(member.value);
      below = std::max(below, internal::HeightOf(member.value));
    }
    merged.EndComposite(merged_header, Kind::kRecord, kept.size(), below + 1);
    builder_.Truncate(header);
    std::memcpy(builder_.Append(merged.size()), merged.at(0), merged.size() * sizeof(Word));
  }

  TreeBuilder builder_;
  // Hashes of the keys seen so far in each open object, innermost last.
  std::vector<std::uint64_t> key_hashes_;
};

// The text with ".0" after every integer too large for 64 bits, so that it
// reads as a double instead of being refused; nullopt when there is none.
// Only whole number tokens outside strings change, so no invalid text becomes
// valid.
std::optional<std::string> WidenHugeIntegers(std::string_view text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string widened;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    if (c == '-') ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    bool integer = i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
    if (integer && i > start + 1) {
      std::int64_t negative;
      std::uint64_t positive;
      const char* first = text.data() + start;
      const char* last = text.data() + i;
      std::errc error = c == '-' ? std::from_chars(first, last, negative).ec
                                 : std::from_chars(first, last, positive).ec;
      if (error == std::errc::result_out_of_range) {
        widened.append(text, copied, i - copied);
        widened += ".0";
        copied = i;
      }
    }
    while (i < text.size() && (is_digit(text[i]) || text[i] == '.' || text[i] == 'e' ||
                               text[i] == 'E' || text[i] == '+' || text[i] == '-')) {
      ++i;
    }
  }
  if (copied == 0) return std::nullopt;
  widened.append(text, copied);
  return widened;
}

std::string Reason(simdjson::error_code error) {
  switch (error) {
    case simdjson::DEPTH_ERROR:
      return "nesting deeper than " + std::to_string(Parameters::kMaxDepth) + " levels";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    default: {
      std::string reason = simdjson::error_message(error);
      if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
      }
      return reason;
    }
  }
}

// Parses `text` into `properties`. `padded` tells whether simdjson may read
// SIMDJSON_PADDING bytes past its end.
bool Import(std::string_view text, bool padded, internal::Properties& properties,
            std::string* error, bool widen = true) {
  std::unique_ptr<ParseScratch> own;
  thread_local ParseScratch shared;
  ParseScratch* scratch = &shared;
  if (text.size() > kKeptTextLimit) {
    own = std::make_unique<ParseScratch>();
    scratch = own.get();
  }
  const char* data = padded ? text.data() : scratch->Padded(text);
  dom::element root;
  simdjson::error_code failure = scratch->parser.parse(data, text.size(), false).get(root);
  if (failure == simdjson::NUMBER_ERROR && widen) {
    if (std::optional<std::string> widened = WidenHugeIntegers(text)) {
      own.reset();
      return Import(*widened, false, properties, error, false);
    }
  }
  if (failure) {
    if (error) *error = Reason(failure);
    return false;
  }
  if (root.type() != dom::element_type::OBJECT) {
    if (error) *error = "the top-level value is not an object";
    return false;
  }
  Converter converter(text.size());
  if (converter.Add(root) > Parameters::kMaxDepth) {
    if (error) *error = Reason(simdjson::DEPTH_ERROR);
    return false;
  }
  internal::TreeRef tree = converter.builder().Finish();
  properties = internal::PropertiesOf(tree, tree.root());
  return true;
}

}  // namespace

bool Parameters::ImportFromString(const VelUnicodeString& text) {
  const std::string& bytes = text.Utf8();
  return Import(bytes, bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING, properties_,
                nullptr);
}

bool Parameters::ImportFromUtf8(std::string_view text, std::string* error) {
  return Import(text, false, properties_, error);
}

}  // namespace ZYL
