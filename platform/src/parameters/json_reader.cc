// The JSON reader: simdjson validates the text and builds its tape (nesting
// capped at kMaxDepth, so nothing here recurses deeper), then one linear pass
// copies the tape into a single frozen tree; records with repeated names are
// merged in one more pass over the finished tree. The tape's layout is
// simdjson's documented one: a word per value, its type in the top byte.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parameters/json_errors.h"
#include "parameters/name_table.h"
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

// Objects with more names than this find repeated ones through a keyed table;
// smaller ones compare quick hashes, a match only marking the record for the
// merge pass, which compares the names themselves.
constexpr std::size_t kQuickKeyLimit = 64;
// Set in the header of a record or array, while the tree is being built, when
// it or something inside it holds a repeated name. Composites have no wide
// form, so the bit is free there.
constexpr Word kNeedsMerge = internal::kWide;

// Eight bytes from `at`, of which the first `count` (at most 8) are kept.
// Reading past the name is safe: simdjson's string buffer is padded.
inline std::uint64_t Load(const char* at, std::size_t count) {
  std::uint64_t bytes;
  std::memcpy(&bytes, at, 8);
  return count >= 8 ? bytes : bytes & ((std::uint64_t{1} << (8 * count)) - 1);
}

inline std::uint64_t QuickHash(const char* name, std::size_t length) {
  std::uint64_t hash = length * 0x9e3779b97f4a7c15;
  for (std::size_t i = 0; i < length; i += 8) {
    hash = (hash ^ Load(name + i, length - i)) * 0xff51afd7ed558ccd;
    hash ^= hash >> 32;
  }
  return hash;
}

// Copies simdjson's tape, one word after the other, into a tree.
class TapeConverter {
 public:
  TapeConverter(const dom::document& document, std::size_t text_size)
      : tape_(document.tape.get()),
        strings_(reinterpret_cast<const char*>(document.string_buf.get())),
        end_((tape_[0] & kTapePayload) - 1),  // the closing root word
        builder_(end_ + text_size / 16 + 16) {
    open_.reserve(Parameters::kMaxDepth + 1);
  }

  // False when the nesting is deeper than a record may be.
  bool Convert() {
    for (std::size_t i = 1; i < end_;) {
      std::uint64_t word = tape_[i];
      switch (static_cast<char>(word >> 56)) {
        case '"': {
          const char* text = strings_ + (word & kTapePayload);
          std::uint32_t length;
          std::memcpy(&length, text, sizeof length);
          text += sizeof length;
          Open& top = open_.back();
          if (top.key_next) {
            AddKey(top, text, length);
          } else {
            AddString(text, length);
            Added(top);
          }
          ++i;
          break;
        }
        case 'l':
          builder_.AddInteger(Kind::kInt64, static_cast<std::int64_t>(tape_[i + 1]));
          Added(open_.back());
          i += 2;
          break;
        case 'u':
          builder_.AddUnsigned(Kind::kUint64, tape_[i + 1]);
          Added(open_.back());
          i += 2;
          break;
        case 'd':
          builder_.AddWide(Kind::kDouble, tape_[i + 1]);
          Added(open_.back());
          i += 2;
          break;
        case 't':
        case 'f':
          builder_.AddScalar(Kind::kBool, (word >> 56) == 't');
          Added(open_.back());
          ++i;
          break;
        case 'n':
          builder_.AddScalar(Kind::kNull, 0);
          Added(open_.back());
          ++i;
          break;
        case '{':
        case '[':
          if (open_.size() == Parameters::kMaxDepth) return false;
          open_.emplace_back(builder_.BeginComposite(), key_hashes_.size(), (word >> 56) == '{');
          ++i;
          break;
        default:  // '}' or ']'
          Close();
          ++i;
          break;
      }
    }
    return true;
  }

  internal::TreeRef Finish() {
    if (!(*builder_.at(0) & kNeedsMerge)) return builder_.Finish();
    internal::TreeRef built = builder_.Finish();
    TreeBuilder merged(internal::SpanOf(built.root()));
    Merge(merged, built.root());
    return merged.Finish();
  }

 private:
  static constexpr std::uint64_t kTapePayload = (std::uint64_t{1} << 56) - 1;

  struct Open {
    Open(std::size_t header, std::size_t first_key, bool record)
        : header(header), first_key(first_key), record(record), key_next(record) {}
    std::size_t header;
    std::size_t first_key;  // in key_hashes_ and key_names_
    bool record;
    bool key_next;
    bool needs_merge = false;
    int below = 0;
    std::uint64_t count = 0;
    std::uint64_t seen[4] = {};                  // quick hashes seen, one bit each, mod 256
    std::unique_ptr<internal::NameTable> names;  // past kQuickKeyLimit names
  };

  // A value is complete in `top`; in a record a name comes next.
  static void Added(Open& top) {
    ++top.count;
    top.key_next = top.record;
  }

  void AddKey(Open& top, const char* text, std::size_t length) {
    std::string_view name(text, length);
    std::size_t seen = key_names_.size() - top.first_key;
    if (seen < kQuickKeyLimit) {
      std::uint64_t hash = QuickHash(text, length);
      std::uint64_t& bits = top.seen[(hash >> 6) & 3];
      std::uint64_t bit = std::uint64_t{1} << (hash & 63);
      if ((bits & bit) &&
          std::find(key_hashes_.begin() + static_cast<std::ptrdiff_t>(top.first_key),
                    key_hashes_.end(), hash) != key_hashes_.end()) {
        top.needs_merge = true;
      }
      bits |= bit;
      key_hashes_.push_back(hash);
      key_names_.push_back(name);
    } else {
      auto name_of = [&](std::uint32_t i) { return key_names_[top.first_key + i]; };
      if (!top.names) {
        top.names = std::make_unique<internal::NameTable>();
        for (std::size_t i = 0; i < seen; ++i) {
          std::string_view earlier = key_names_[top.first_key + i];
          std::uint64_t hash = internal::NameHash(earlier);
          if (top.names->Find(earlier, hash, name_of) == internal::NameTable::kAbsent) {
            top.names->Insert(hash, static_cast<std::uint32_t>(i));
          }
        }
      }
      std::uint64_t hash = internal::NameHash(name);
      if (top.names->Find(name, hash, name_of) != internal::NameTable::kAbsent) {
        top.needs_merge = true;
      } else {
        top.names->Insert(hash, static_cast<std::uint32_t>(seen));
      }
      key_hashes_.push_back(0);
      key_names_.push_back(name);
    }
    AddString(text, length);
    top.key_next = false;
  }

  void Close() {
    Open& top = open_.back();
    int height = top.below + 1;
    builder_.EndComposite(top.header, top.record ? Kind::kRecord : Kind::kArray, top.count, height);
    bool needs_merge = top.needs_merge;
    if (needs_merge) *builder_.at(top.header) |= kNeedsMerge;
    key_hashes_.resize(top.first_key);
    key_names_.resize(top.first_key);
    open_.pop_back();
    if (open_.empty()) return;
    Open& parent = open_.back();
    parent.below = std::max(parent.below, height);
    parent.needs_merge |= needs_merge;
    Added(parent);
  }

  // Short strings, the usual case, in two loads and stores, without a call.
  void AddString(const char* text, std::size_t length) {
    std::size_t span = internal::StringWords(length);
    Word* out = builder_.Append(span);
    out[0] = static_cast<Word>(Kind::kString) | (static_cast<Word>(length) << 8);
    if (length <= 16) {
      if (length > 0) out[1] = Load(text, length);
      if (length > 8) out[2] = Load(text + 8, length - 8);
    } else {
      out[span - 1] = 0;
      std::memcpy(out + 1, text, length);
    }
  }

  // Writes `node` again without its repeated names: each name keeps its first
  // place and its last value. Only marked nodes are walked into; the rest is
  // copied whole, so every word is copied once. Returns the node's height.
  static int Merge(TreeBuilder& out, const Word* node) {
    if (!internal::IsComposite(internal::KindOf(node)) || !(*node & kNeedsMerge)) {
      out.AddCopy(node);
      return internal::HeightOf(node);
    }
    bool record = internal::KindOf(node) == Kind::kRecord;
    std::vector<internal::TreeMember> kept;
    kept.reserve(internal::CountOf(node));
    internal::NameTable index;
    auto name_of = [&](std::uint32_t i) { return kept[i].name; };
    for (internal::NodeCursor cursor(node, record); !cursor.Done();) {
      internal::TreeMember member = cursor.Next();
      std::uint32_t at = internal::NameTable::kAbsent;
      if (record && internal::CountOf(node) <= kQuickKeyLimit) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
          if (kept[i].name == member.name) at = static_cast<std::uint32_t>(i);
        }
      } else if (record) {
        std::uint64_t hash = internal::NameHash(member.name);
        at = index.Find(member.name, hash, name_of);
        if (at == internal::NameTable::kAbsent) {
          index.Insert(hash, static_cast<std::uint32_t>(kept.size()));
        }
      }
      if (at == internal::NameTable::kAbsent) {
        kept.push_back(member);
      } else {
        kept[at].value = member.value;
      }
    }
    std::size_t header = out.BeginComposite();
    int below = 0;
    for (const internal::TreeMember& member : kept) {
      if (record) out.AddString(member.name);
      below = std::max(below, Merge(out, member.value));
    }
    out.EndComposite(header, record ? Kind::kRecord : Kind::kArray, kept.size(), below + 1);
    return below + 1;
  }

  const std::uint64_t* tape_;
  const char* strings_;
  std::size_t end_;
  TreeBuilder builder_;
  std::vector<Open> open_;
  // The names of every open record, innermost last, and their quick hashes.
  std::vector<std::uint64_t> key_hashes_;
  std::vector<std::string_view> key_names_;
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

// simdjson's own words, for the rare refusal the scan of json_errors.cc
// does not place (a text beyond simdjson's capacity).
std::string Reason(simdjson::error_code error) {
  std::string reason = simdjson::error_message(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

// Parses `text` into `properties`. `padded` tells whether simdjson may read
// SIMDJSON_PADDING bytes past its end.
simdjson::error_code Parse(std::string_view text, bool padded, internal::Properties& properties,
                           bool widen = true) {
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
      return Parse(*widened, false, properties, false);
    }
  }
  if (failure) return failure;
  if (root.type() != dom::element_type::OBJECT) return simdjson::INCORRECT_TYPE;
  TapeConverter converter(scratch->parser.doc, text.size());
  if (!converter.Convert()) return simdjson::DEPTH_ERROR;
  internal::TreeRef tree = converter.Finish();
  properties = internal::PropertiesOf(tree, tree.root());
  return simdjson::SUCCESS;
}

bool Import(std::string_view text, bool padded, internal::Properties& properties,
            std::string* error) {
  simdjson::error_code failure = Parse(text, padded, properties);
  if (failure && error) {
    *error = internal::DescribeRefusal(text, Parameters::kMaxDepth);
    if (error->empty()) *error = Reason(failure);
  }
  return !failure;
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
