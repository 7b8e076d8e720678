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
#include "parameters/json_reader.h"
#include "parameters/name_table.h"
#include "parameters/value.h"
#include "zyl/parameters.h"

namespace ZYL {

namespace {

static_assert(internal::kReadPadding >= simdjson::SIMDJSON_PADDING);

using internal::Kind;
using internal::TreeBuilder;
using internal::Word;
namespace dom = simdjson::dom;

// Texts up to this size reuse the thread's parser, whose buffers then stay
// allocated; larger ones get a parser of their own, freed afterwards.
constexpr std::size_t kKeptTextLimit = std::size_t{4} << 20;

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

// A name's quick hash from its length and its first and last eight bytes
// (for names up to 16 bytes, all of them), as two multiplications side by
// side; the high bits are the well mixed ones. Names that differ only in the
// middle look alike, which costs a merge pass that finds nothing.
inline std::uint64_t QuickHash(std::size_t length, std::uint64_t first, std::uint64_t last) {
  return (first ^ length) * 0x9e3779b97f4a7c15 + last * 0xff51afd7ed558ccd;
}

// Copies simdjson's tape, one word after the other, into a tree.
class TapeConverter {
 public:
  TapeConverter(const dom::document& document, std::size_t text_size)
      : tape_(document.tape.get()),
        strings_(reinterpret_cast<const char*>(document.string_buf.get())),
        end_((tape_[0] & kTapePayload) - 1),  // the closing root word
        builder_(end_ + text_size / 16 + kSlack) {}

  // False when the nesting is deeper than a record may be.
  bool Convert() {
    // The innermost container's hottest state and the write position live in
    // locals, so that they stay in registers; the rest is in open_.
    Open* top = nullptr;  // open_[depth - 1]
    std::size_t depth = 0;
    std::uint64_t count = 0;
    bool record = false;
    bool key_next = false;
    // Word stores may alias any 64-bit member, which would then be reloaded
    // after each of them: the loop works on copies.
    Word* words = builder_.at(0);
    std::size_t size = 0;
    capacity_ = builder_.capacity();
    const std::size_t end = end_;
    for (std::size_t i = 1; i < end;) {
      const std::uint64_t word = tape_[i];
      const char type = static_cast<char>(word >> 56);
      if (type == '"') {
        const char* text = strings_ + (word & kTapePayload);
        std::uint32_t length;
        std::memcpy(&length, text, sizeof length);
        text += sizeof length;
        const std::size_t span = internal::StringWords(length);
        MakeRoom(span, i, words, size);
        WriteString(words + size, text, length);
        if (key_next) {
          // The name's words as just written: its bytes, zero-padded.
          const Word* name = words + size + 1;
          CheckKey(*top, text, length,
                   QuickHash(length, length > 0 ? name[0] : 0,
                             length > 16  ? Load(text + length - 8, 8)
                             : length > 8 ? name[1]
                                          : 0));
          key_next = false;
        } else {
          ++count;
          key_next = record;
        }
        size += span;
        ++i;
        continue;
      }
      if (type == '[' && depth < Parameters::kMaxDepth && WriteScalarArray(i, words, size)) {
        ++count;
        key_next = record;
        continue;
      }
      if (type == '{' && depth + 2 <= Parameters::kMaxDepth) {
        int height;
        bool needs_merge;
        if (WriteFlatRecord(i, words, size, height, needs_merge)) {
          if (top) {
            top->below = std::max(top->below, height);
            top->needs_merge |= needs_merge;
          }
          ++count;
          key_next = record;
          continue;
        }
      }
      if (WriteScalar(i, words, size)) {
        // counted below
      } else if (type == '{' || type == '[') {
        if (depth == Parameters::kMaxDepth) return false;
        if (top) top->count = count;
        top = &open_[depth++];
        top->Start(size, key_hashes_.size(), type == '{');
        size += 2;
        count = 0;
        record = key_next = type == '{';
        ++i;
        continue;
      } else {  // '}' or ']'
        const int height = top->below + 1;
        words[top->header] = static_cast<Word>(top->record ? Kind::kRecord : Kind::kArray) |
                             (static_cast<Word>(height) << 8) | (count << 24) |
                             (top->needs_merge ? kNeedsMerge : 0);
        words[top->header + 1] = size - top->header;
        const bool needs_merge = top->needs_merge;
        key_hashes_.resize(top->first_key);
        if (top->large) top->large.reset();
        ++i;
        if (--depth == 0) continue;
        top = &open_[depth - 1];
        top->below = std::max(top->below, height);
        top->needs_merge |= needs_merge;
        count = top->count;
        record = top->record;
      }
      // A value is complete: count it; in a record a name comes next.
      ++count;
      key_next = record;
    }
    builder_.Resize(size);
    return true;
  }

  // Writes the scalar at tape word `j` that is not a string, at `at`, and
  // steps both past it; false for any other kind. The kinds are tested in the
  // order of likelihood: well predicted, where a jump table mispredicts
  // whenever the kind changes.
  [[gnu::always_inline]] bool WriteScalar(std::size_t& j, Word* words, std::size_t& at) const {
    const char type = static_cast<char>(tape_[j] >> 56);
    if (type == 'd') {
      words[at] = static_cast<Word>(Kind::kDouble) | internal::kWide;
      words[at + 1] = tape_[j + 1];
      at += 2;
      j += 2;
    } else if (type == 'l') {
      at += WriteNumber(words + at, Kind::kInt64, tape_[j + 1],
                        Fits(static_cast<std::int64_t>(tape_[j + 1])));
      j += 2;
    } else if (type == 'n') {
      words[at++] = static_cast<Word>(Kind::kNull);
      ++j;
    } else if (type == 't' || type == 'f') {
      words[at++] = static_cast<Word>(Kind::kBool) | (Word{type == 't'} << 8);
      ++j;
    } else if (type == 'u') {
      at += WriteNumber(words + at, Kind::kUint64, tape_[j + 1],
                        tape_[j + 1] <= static_cast<std::uint64_t>(internal::kNarrowMax));
      j += 2;
    } else {
      return false;
    }
    return true;
  }

  // Arrays of scalars, most of the arrays in number-heavy texts, in one tight
  // loop without opening a container. False, with nothing written, when the
  // array at `i` holds a record or an array.
  bool WriteScalarArray(std::size_t& i, Word*& words, std::size_t& size) {
    const std::size_t close = (tape_[i] & 0xffffffff) - 1;  // its ']'
    std::size_t at = size + 2;
    std::uint64_t count = 0;
    for (std::size_t j = i + 1; j < close; ++count) {
      if (WriteScalar(j, words, at)) continue;
      const std::uint64_t word = tape_[j];
      if (static_cast<char>(word >> 56) != '"') return false;
      const char* text = strings_ + (word & kTapePayload);
      std::uint32_t length;
      std::memcpy(&length, text, sizeof length);
      const std::size_t span = internal::StringWords(length);
      MakeRoom(span + (at - size), j, words, size);
      WriteString(words + at, text + sizeof length, length);
      at += span;
      ++j;
    }
    words[size] = static_cast<Word>(Kind::kArray) | (Word{1} << 8) | (count << 24);
    words[size + 1] = at - size;
    size = at;
    i = close + 1;
    return true;
  }

  // Records of a few members whose values are scalars or arrays of scalars,
  // most records of the usual texts, in one loop without opening a container;
  // their names' quick hashes are compared with each other directly. False,
  // with nothing written, for any other record.
  bool WriteFlatRecord(std::size_t& i, Word*& words, std::size_t& size, int& height,
                       bool& needs_merge) {
    const std::uint64_t members = (tape_[i] >> 32) & 0xffffff;
    if (members > kFlatMembers) return false;
    const std::size_t close = (tape_[i] & 0xffffffff) - 1;  // its '}'
    std::uint64_t hashes[kFlatMembers];
    std::size_t at = size + 2;
    int below = 0;
    std::size_t j = i + 1;
    for (std::uint64_t m = 0; m < members; ++m) {
      const char* text = strings_ + (tape_[j] & kTapePayload);
      std::uint32_t length;
      std::memcpy(&length, text, sizeof length);
      text += sizeof length;
      std::size_t span = internal::StringWords(length);
      MakeRoom(span + (at - size), j, words, size);
      WriteString(words + at, text, length);
      const Word* name = words + at + 1;
      hashes[m] = QuickHash(length, length > 0 ? name[0] : 0,
                            length > 16  ? Load(text + length - 8, 8)
                            : length > 8 ? name[1]
                                         : 0);
      at += span;
      ++j;
      const std::uint64_t value = tape_[j];
      const char type = static_cast<char>(value >> 56);
      if (type == '"') {
        text = strings_ + (value & kTapePayload);
        std::memcpy(&length, text, sizeof length);
        span = internal::StringWords(length);
        MakeRoom(span + (at - size), j, words, size);
        WriteString(words + at, text + sizeof length, length);
        at += span;
        ++j;
      } else if (WriteScalar(j, words, at)) {
      } else if (type != '[' || !WriteScalarArray(j, words, at)) {
        return false;  // a record inside, or an array that holds one
      } else {
        below = 1;
      }
    }
    bool repeated = false;
    for (std::uint64_t m = 1; m < members; ++m) {
      for (std::uint64_t k = 0; k < m; ++k) repeated |= hashes[m] == hashes[k];
    }
    words[size] = static_cast<Word>(Kind::kRecord) | (static_cast<Word>(below + 1) << 8) |
                  (members << 24) | (repeated ? kNeedsMerge : 0);
    words[size + 1] = at - size;
    size = at;
    i = close + 1;
    height = below + 1;
    needs_merge = repeated;
    return true;
  }

  // Only strings take more words than the tape: room is made for them and
  // for every word the rest of the tape from `i` may need.
  void MakeRoom(std::size_t span, std::size_t i, Word*& words, std::size_t size) {
    if (capacity_ - size < span + (end_ - i) + kSlack) {
      builder_.Resize(size);
      builder_.Reserve(span + (end_ - i) + kSlack);
      words = builder_.at(0);
      capacity_ = builder_.capacity();
    }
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
  // A '{' or '[' takes two words for its one on the tape (its end takes
  // none): this many more than the tape may be open at once.
  static constexpr std::size_t kSlack = Parameters::kMaxDepth + 2;
  // Members of the largest record written in one loop.
  static constexpr std::size_t kFlatMembers = 16;

  // The names of a record past kQuickKeyLimit, by keyed hash.
  struct LargeRecord {
    internal::NameTable names;
  };

  // One open record or array. The slots are kept from one container to the
  // next at the same depth; Start makes one ready.
  struct Open {
    void Start(std::size_t at, std::size_t first, bool is_record) {
      header = at;
      first_key = first;
      keys = 0;
      record = is_record;
      needs_merge = false;
      below = 0;
      if (is_record) seen[0] = seen[1] = seen[2] = seen[3] = 0;
    }
    std::size_t header;
    std::size_t first_key;  // in key_hashes_
    std::size_t keys;       // names so far
    bool record;
    bool needs_merge;
    int below;
    std::uint64_t count;    // while a container inside is open
    std::uint64_t seen[4];  // quick hashes seen, one bit each, mod 256
    std::unique_ptr<LargeRecord> large;
  };

  // A name of the record `top` and its quick hash; a large record's names
  // are kept by their text alone.
  struct Key {
    std::uint64_t hash;
    const char* text;
  };

  static bool Fits(std::int64_t value) {
    return value >= internal::kNarrowMin && value <= internal::kNarrowMax;
  }

  // Writes a 64-bit number, in one word when it fits; returns the words.
  static std::size_t WriteNumber(Word* out, Kind kind, std::uint64_t bits, bool narrow) {
    if (narrow) {
      out[0] = static_cast<Word>(kind) | (bits << 8);
      return 1;
    }
    out[0] = static_cast<Word>(kind) | internal::kWide;
    out[1] = bits;
    return 2;
  }

  // Short strings, the usual case, in two loads and stores, without a call.
  static void WriteString(Word* out, const char* text, std::size_t length) {
    out[0] = static_cast<Word>(Kind::kString) | (static_cast<Word>(length) << 8);
    if (length <= 16) {
      if (length > 0) out[1] = Load(text, length);
      if (length > 8) out[2] = Load(text + 8, length - 8);
    } else {
      out[internal::StringWords(length) - 1] = 0;
      std::memcpy(out + 1, text, length);
    }
  }

  // Marks `top` for the merge pass when the name may have come before.
  void CheckKey(Open& top, const char* text, std::size_t length, std::uint64_t quick) {
    const std::size_t seen = top.keys++;
    if (seen < kQuickKeyLimit) {
      std::uint64_t& bits = top.seen[(quick >> 56) & 3];
      std::uint64_t bit = std::uint64_t{1} << (quick >> 58);
      if (bits & bit) {
        for (std::size_t k = top.first_key; k < key_hashes_.size(); ++k) {
          top.needs_merge |= key_hashes_[k].hash == quick;
        }
      }
      bits |= bit;
      key_hashes_.push_back({quick, text});
      return;
    }
    auto name_of = [&](std::uint32_t k) { return NameAt(key_hashes_[top.first_key + k].text); };
    if (!top.large) {
      top.large = std::make_unique<LargeRecord>();
      for (std::size_t k = 0; k < seen; ++k) {
        std::string_view earlier = name_of(static_cast<std::uint32_t>(k));
        std::uint64_t hash = internal::NameHash(earlier);
        if (top.large->names.Find(earlier, hash, name_of) == internal::NameTable::kAbsent) {
          top.large->names.Insert(hash, static_cast<std::uint32_t>(k));
        }
      }
    }
    std::string_view name(text, length);
    std::uint64_t hash = internal::NameHash(name);
    if (top.large->names.Find(name, hash, name_of) != internal::NameTable::kAbsent) {
      top.needs_merge = true;
    } else {
      top.large->names.Insert(hash, static_cast<std::uint32_t>(seen));
    }
    key_hashes_.push_back({0, text});
  }

  // The string whose bytes start at `text` in simdjson's buffer, after its length.
  static std::string_view NameAt(const char* text) {
    std::uint32_t length;
    std::memcpy(&length, text - sizeof length, sizeof length);
    return {text, length};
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
  std::size_t capacity_ = 0;  // the builder's, while Convert runs
  TreeBuilder builder_;
  std::unique_ptr<Open[]> open_ = std::make_unique<Open[]>(Parameters::kMaxDepth);
  // The names of every open record, innermost last.
  std::vector<Key> key_hashes_;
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
  return Import(bytes, bytes.capacity() - bytes.size() >= internal::kReadPadding, properties_,
                nullptr);
}

bool Parameters::ImportFromUtf8(std::string_view text, std::string* error) {
  return Import(text, false, properties_, error);
}

}  // namespace ZYL
