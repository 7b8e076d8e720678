// The JSON reader, in one pass over the text. simdjson's first stage finds
// every structural character and the start of every scalar, and checks the
// UTF-8 and the control characters; then one loop walks those positions,
// checks the grammar, and writes the frozen tree as it goes: strings are
// unescaped by simdjson straight into the tree's words, numbers are read
// here. Records with repeated names are merged in one more pass over the
// finished tree. What is relied on of simdjson's first stage is pinned by
// json_stage_test.cc.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parameters/json_errors.h"
#include "parameters/json_number.h"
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
using Stage = simdjson::internal::dom_parser_implementation;

// The walk, number parsing inlined, is built twice on x86-64: for the
// processors of the last decade (BMI, LZCNT, AVX2), and for the baseline; the
// loader picks one, as simdjson picks its own stages at run time. Not under
// the sanitizers, whose run-time is not ready when the loader picks.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZYL_READER_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZYL_READER_CLONES
#endif

// Texts up to this size reuse the thread's scratch, whose buffers then stay
// allocated; larger ones get scratch of their own, freed afterwards.
constexpr std::size_t kKeptTextLimit = std::size_t{4} << 20;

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
    needs_merge = false;
    record = is_record;
    below = 0;
    if (is_record) seen[0] = seen[1] = seen[2] = seen[3] = 0;
    if (large) large.reset();  // left by a walk that failed
  }
  std::size_t header;
  std::size_t first_key;  // in key_hashes_
  bool record;
  bool needs_merge;
  int below;
  std::uint64_t count;    // while a container inside is open
  std::uint64_t seen[4];  // quick hashes seen, one bit each, mod 256
  std::unique_ptr<LargeRecord> large;
};

// A name of an open record: its quick hash and where its node is written.
struct Key {
  std::uint64_t hash;
  std::size_t at;
};

struct ParseScratch {
  // Room for the structural positions of a text of `size` bytes.
  simdjson::error_code Reserve(std::size_t size) {
    size = std::max<std::size_t>(size, 4096);
    if (!stage) {
      // The depth is the second stage's, which is not used.
      return simdjson::get_active_implementation()->create_dom_parser_implementation(size, 1,
                                                                                     stage);
    }
    return stage->capacity() < size ? stage->set_capacity(size) : simdjson::SUCCESS;
  }
  // The text copied with the padding simdjson reads past its end, the first
  // byte of it a NUL, which ends every scalar that runs to the end.
  const unsigned char* Padded(std::string_view text) {
    if (capacity < text.size() + simdjson::SIMDJSON_PADDING) {
      capacity = text.size() + simdjson::SIMDJSON_PADDING;
      padded = std::make_unique<unsigned char[]>(capacity);
    }
    std::memcpy(padded.get(), text.data(), text.size());
    std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return padded.get();
  }

  std::unique_ptr<Stage> stage;
  std::unique_ptr<unsigned char[]> padded;
  std::size_t capacity = 0;
  // The walk's open containers and the names of the open records, innermost last.
  std::unique_ptr<Open[]> open = std::make_unique<Open[]>(Parameters::kMaxDepth);
  std::vector<Key> keys;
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

// The quick hash of the string node at `node`, whose last word is zero-padded.
inline std::uint64_t QuickHashOf(const Word* node) {
  const std::size_t length = internal::Payload(node);
  const Word* name = node + 1;
  return QuickHash(length, length > 0 ? name[0] : 0,
                   length > 16  ? Load(reinterpret_cast<const char*>(name) + length - 8, 8)
                   : length > 8 ? name[1]
                                : 0);
}

// The literals' bytes as little-endian words.
constexpr std::uint64_t Bytes(const char* text) {
  std::uint64_t word = 0;
  for (int i = 0; text[i]; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return word;
}
constexpr std::uint64_t kTrue = Bytes("true");
constexpr std::uint64_t kFalse = Bytes("false");
constexpr std::uint64_t kNull = Bytes("null");

// Walks the structural positions of a text that simdjson's first stage
// accepted, writing the tree.
class TextReader {
 public:
  TextReader(const unsigned char* text, std::size_t size, ParseScratch& scratch)
      : open_(scratch.open.get()),
        key_hashes_(scratch.keys),
        text_(text),
        text_size_(size),
        stage_(*scratch.stage),
        index_(stage_.structural_indexes.get()),
        end_(stage_.n_structural_indexes),
        builder_(end_ + size / 20 + kSlack) {}

  // False when the text is not a JSON object or nests deeper than a record may.
  ZYL_READER_CLONES bool Read() {
    const std::uint32_t* const index = index_;
    const unsigned char* const text = text_;
    const std::uint32_t end = end_;
    // The innermost container's hottest state and the write position live in
    // locals, so that they stay in registers; the rest is in open_.
    Open* top = nullptr;  // open_[depth - 1]
    std::size_t depth = 0;
    std::uint64_t count = 0;
    bool record = true;
    // Word stores may alias any 64-bit member, which would then be reloaded
    // after each of them: the loop works on copies.
    Word* words = builder_.at(0);
    std::size_t size = 0;
    std::size_t capacity = builder_.capacity();
    std::uint32_t i = 0;  // the token at hand
    key_hashes_.clear();
    if (end == 0) return false;
    unsigned char c = text[index[0]];
    if (c != '{') return false;

  open:  // c, at i, opens a record or an array
    if (depth == Parameters::kMaxDepth) return false;
    if (top) top->count = count;
    top = &open_[depth++];
    record = c == '{';
    top->Start(size, key_hashes_.size(), record);
    size += 2;
    count = 0;
    if (++i == end) return false;
    c = text[index[i]];
    if (c == (record ? '}' : ']')) goto close;
    if (!record) goto value;

  name:  // c, at i, should open a member's name
    if (c != '"') return false;
    {
      const std::size_t at = size;
      std::uint64_t hash;
      if (!WriteString(i, words, size, capacity, &hash)) return false;
      CheckKey(*top, at, hash);
    }
    if (++i == end || text[index[i]] != ':') return false;
    if (++i == end) return false;
    c = text[index[i]];

  value:  // c, at i, should start a value
    if (const int written = WriteScalar(c, i, words, size, capacity)) {
      if (written < 0) return false;
    } else if (const int height = ReadFlat(c, i, depth, words, size, capacity)) {
      if (height < 0) return false;
      if (height != kPromoted) {
        top->below = std::max(top->below, height & kHeightMask);
        top->needs_merge |= (height & kRepeated) != 0;
        goto after;
      }
      // A record that is not flat after all: it opens here, holding the
      // members read so far, and the walk goes on where the loop stopped.
      top->count = count;
      top = &open_[depth++];
      top->Start(flat_.header, key_hashes_.size(), true);
      top->below = flat_.below;
      for (std::uint64_t m = 0; m < flat_.members; ++m) {
        CheckKey(*top, flat_.names[m], flat_.hashes[m]);
      }
      count = flat_.complete;
      record = true;
      c = text[index[i]];
      if (flat_.complete == flat_.members) goto name;
      goto open;
    } else {
      goto open;
    }
    ++i;

  after:  // a value is complete: a comma or the container's end comes next
    ++count;
    if (i == end) return false;
    c = text[index[i]];
    if (c == ',') {
      if (++i == end) return false;
      c = text[index[i]];
      if (record) goto name;
      goto value;
    }
    if (c != (record ? '}' : ']')) return false;

  close :  // c, at i, closes the innermost container
  {
    const int height = top->below + 1;
    words[top->header] = static_cast<Word>(record ? Kind::kRecord : Kind::kArray) |
                         (static_cast<Word>(height) << 8) | (count << 24) |
                         (top->needs_merge ? kNeedsMerge : 0);
    words[top->header + 1] = size - top->header;
    const bool needs_merge = top->needs_merge;
    key_hashes_.resize(top->first_key);
    if (top->large) top->large.reset();
    ++i;
    if (--depth == 0) {
      builder_.Resize(size);
      return i == end;  // nothing may follow the object
    }
    top = &open_[depth - 1];
    top->below = std::max(top->below, height);
    top->needs_merge |= needs_merge;
    count = top->count;
    record = top->record;
  }
    goto after;
  }

  internal::TreeRef Finish() {
    if (!(*builder_.at(0) & kNeedsMerge)) return builder_.Finish();
    internal::TreeRef built = builder_.Finish();
    TreeBuilder merged(internal::SpanOf(built.root()));
    Merge(merged, built.root());
    return merged.Finish();
  }

 private:
  // Words kept free past the write position: two for any value but a string.
  static constexpr std::size_t kSlack = 4;
  // Bytes simdjson's string copy may store past the string's end: its block.
  static constexpr std::size_t kOverrunWords = 128 / sizeof(Word);
  // Members of the largest record read by ReadFlat.
  static constexpr std::size_t kFlatMembers = 16;
  // ReadFlat's answer: the height in the low bits, a flag for a repeated name.
  static constexpr int kHeightMask = 0xffff;
  static constexpr int kRepeated = 0x10000;
  // ReadFlat's answer for a record it began that is not flat: see flat_.
  static constexpr int kPromoted = 0x20000;

  // What ReadFlat read of a record that is not flat.
  struct FlatRecord {
    std::size_t header;
    std::uint64_t members;   // names written
    std::uint64_t complete;  // members whose value is written too
    int below;
    std::uint64_t hashes[kFlatMembers];
    std::size_t names[kFlatMembers];  // where each name is written
  };
  FlatRecord flat_;
  // Words of a string copied here before simdjson takes over.
  static constexpr std::size_t kQuickWords = 4;

  // Writes the scalar that starts with `c`, at token `i`: 1 when written, 0
  // when `c` opens a container, -1 when the token is no value.
  [[gnu::always_inline]] int WriteScalar(unsigned char c, std::uint32_t i, Word*& words,
                                         std::size_t& size, std::size_t& capacity) {
    if (capacity - size < kSlack) MakeRoom(0, words, size, capacity);
    if (c == '"') return WriteString(i, words, size, capacity) ? 1 : -1;
    const unsigned char* at = text_ + index_[i];
    if (c == '-' || internal::IsDigit(c)) {
      const std::size_t written = internal::WriteNumberNode(at, words + size);
      size += written;
      return written ? 1 : -1;
    }
    if (c == '{' || c == '[') return 0;
    // The NUL after the text fails any literal cut short by its end.
    std::uint64_t word;
    std::memcpy(&word, at, 8);  // within the padding
    const bool literal =
        c == 'f'   ? (word & 0xffffffffff) == kFalse && internal::kTokenEnds.table[at[5]]
        : c == 't' ? (word & 0xffffffff) == kTrue && internal::kTokenEnds.table[at[4]]
                   : (word & 0xffffffff) == kNull && internal::kTokenEnds.table[at[4]];
    if (!literal) return -1;
    words[size++] = c == 'n' ? static_cast<Word>(Kind::kNull)
                             : static_cast<Word>(Kind::kBool) | (Word{c == 't'} << 8);
    return 1;
  }

  // Arrays of scalars, and records of a few members whose values are scalars
  // or arrays of scalars, most containers of the usual texts: read in a loop of
  // their own at token `i`, which `c` opens, with no open container and their
  // names' quick hashes compared with each other directly. Returns the
  // height, kRepeated added for a repeated name, with `i` past the end; -1
  // for a fault; 0, with nothing kept, for an array that holds a container,
  // which the caller then reads (the scalars read here are read again);
  // kPromoted for a record that holds a record or more members, with what
  // was read in flat_ and `i` at the token where the caller goes on.
  [[gnu::always_inline]] int ReadFlat(unsigned char c, std::uint32_t& i, std::size_t depth,
                                      Word*& words, std::size_t& size, std::size_t& capacity) {
    if (c == '[') {
      if (depth + 1 > Parameters::kMaxDepth) return 0;
      return ReadScalarArray(i, words, size, capacity);
    }
    if (depth + 2 > Parameters::kMaxDepth) return 0;
    const std::size_t header = size;
    std::uint64_t* const hashes = flat_.hashes;
    std::uint64_t members = 0;
    int below = 0;
    size += 2;
    const unsigned char* const text = text_;
    const std::uint32_t* const index = index_;
    const std::uint32_t end = end_;
    if (++i == end) return -1;
    c = text[index[i]];
    if (c != '}') {
      for (;;) {
        if (c != '"') return -1;
        if (members == kFlatMembers) break;
        flat_.names[members] = size;
        if (!WriteString(i, words, size, capacity, &hashes[members++])) return -1;
        if (++i == end || text[index[i]] != ':') return -1;
        if (++i == end) return -1;
        c = text[index[i]];
        if (const int written = WriteScalar(c, i, words, size, capacity)) {
          if (written < 0) return -1;
          ++i;
        } else if (c != '[') {
          break;
        } else if (const int height = ReadScalarArray(i, words, size, capacity)) {
          if (height < 0) return -1;
          below = 1;
        } else {
          break;
        }
        if (i == end) return -1;
        c = text[index[i]];
        if (c == '}') break;
        if (c != ',') return -1;
        if (++i == end) return -1;
        c = text[index[i]];
      }
      if (c != '}') {  // a container inside, at i, or too many members, the next name at i
        flat_.header = header;
        flat_.members = members;
        flat_.complete = c == '"' ? members : members - 1;
        flat_.below = below;
        return kPromoted;
      }
    }
    bool repeated = false;
    for (std::uint64_t m = 1; m < members; ++m) {
      for (std::uint64_t k = 0; k < m; ++k) repeated |= hashes[m] == hashes[k];
    }
    words[header] = static_cast<Word>(Kind::kRecord) | (static_cast<Word>(below + 1) << 8) |
                    (members << 24) | (repeated ? kNeedsMerge : 0);
    words[header + 1] = size - header;
    ++i;
    return (below + 1) | (repeated ? kRepeated : 0);
  }

  // An array of scalars at token `i`; as ReadFlat, never kPromoted.
  [[gnu::always_inline]] int ReadScalarArray(std::uint32_t& i, Word*& words, std::size_t& size,
                                             std::size_t& capacity) {
    const unsigned char* const text = text_;
    const std::uint32_t* const index = index_;
    const std::uint32_t end = end_;
    const std::uint32_t start = i;
    const std::size_t header = size;
    std::uint64_t count = 0;
    size += 2;
    if (++i == end) return -1;
    unsigned char c = text[index[i]];
    if (c != ']') {
      for (;;) {
        const int written = WriteScalar(c, i, words, size, capacity);
        if (written < 0) return -1;
        if (written == 0) {  // a container inside
          i = start;
          size = header;
          return 0;
        }
        ++count;
        if (++i == end) return -1;
        c = text[index[i]];
        if (c == ']') break;
        if (c != ',') return -1;
        if (++i == end) return -1;
        c = text[index[i]];
      }
    }
    words[header] = static_cast<Word>(Kind::kArray) | (Word{1} << 8) | (count << 24);
    words[header + 1] = size - header;
    ++i;
    return 1;
  }

  // Unescapes the string whose opening quote is token `i` into a string node
  // at `size`; false when an escape is invalid. Its text ends before the next
  // token, which bounds the room it needs. Short strings without escapes, most
  // of them, are copied here a word at a time; the rest by simdjson, from the
  // first word that holds a backslash (no escape starts before it).
  [[gnu::always_inline]] bool WriteString(std::uint32_t i, Word*& words, std::size_t& size,
                                          std::size_t& capacity, std::uint64_t* hash = nullptr) {
    const std::uint32_t start = index_[i] + 1;
    const std::size_t bound = (i + 1 < end_ ? index_[i + 1] : text_size_) - start;
    MakeRoom(1 + (bound + 7) / 8 + kOverrunWords, words, size, capacity);
    Word* out = words + size + 1;
    const unsigned char* from = text_ + start;
    std::size_t length = 0;
    std::size_t k = 0;  // the first word simdjson copies, if it must
    bool done = false;
    for (; k < kQuickWords; ++k) {
      std::uint64_t word;
      std::memcpy(&word, from + 8 * k, 8);
      const std::uint64_t quote = BytesEqual(word, '"');
      const std::uint64_t backslash = BytesEqual(word, '\\');
      if (!(quote | backslash)) {
        out[k] = word;
        continue;
      }
      if (quote && (!backslash || __builtin_ctzll(quote) < __builtin_ctzll(backslash))) {
        const int bytes = __builtin_ctzll(quote) / 8;
        out[k] = bytes ? word & (~Word{0} >> (64 - 8 * bytes)) : 0;
        length = 8 * k + static_cast<std::size_t>(bytes);
        done = true;
        if (hash) {
          // From the text, which holds the same bytes: no load waits on the stores above.
          std::uint64_t first = 0;
          std::uint64_t last = 0;
          if (length > 0) first = k == 0 ? out[0] : Load(reinterpret_cast<const char*>(from), 8);
          if (length > 16) {
            last = Load(reinterpret_cast<const char*>(from) + length - 8, 8);
          } else if (length > 8) {
            last = k == 1 ? out[1] : Load(reinterpret_cast<const char*>(from) + 8, length - 8);
          }
          *hash = QuickHash(length, first, last);
        }
      }
      break;
    }
    if (!done) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(out);
      const std::uint8_t* last = stage_.parse_string(from + 8 * k, bytes + 8 * k);
      if (!last) return false;
      length = static_cast<std::size_t>(last - bytes);
      // The copy stores whole blocks: what follows the string in its last word goes.
      if (length % 8) out[length / 8] &= (Word{1} << (8 * (length % 8))) - 1;
    }
    words[size] = static_cast<Word>(Kind::kString) | (static_cast<Word>(length) << 8);
    if (hash && !done) *hash = QuickHashOf(words + size);
    size += internal::StringWords(length);
    return true;
  }

  // The high bit of each byte of `word` equal to `c`, exact up to the first
  // such byte (a borrow may mark bytes above it).
  static std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & (kOnes << 7);
  }

  // Room for `span` more words and the slack past them.
  void MakeRoom(std::size_t span, Word*& words, std::size_t size, std::size_t& capacity) {
    if (capacity - size < span + kSlack) {
      builder_.Resize(size);
      builder_.Reserve(span + kSlack);
      words = builder_.at(0);
      capacity = builder_.capacity();
    }
  }

  std::string_view NameAt(std::size_t at) { return internal::StringOf(builder_.at(at)); }

  // Marks `top` for the merge pass when the name written at `at` may have
  // come before.
  [[gnu::always_inline]] void CheckKey(Open& top, std::size_t at, std::uint64_t quick) {
    const std::size_t seen = key_hashes_.size() - top.first_key;
    if (seen >= kQuickKeyLimit) return CheckLargeRecordKey(top, at, seen);
    std::uint64_t& bits = top.seen[(quick >> 56) & 3];
    const std::uint64_t bit = std::uint64_t{1} << (quick >> 58);
    if (bits & bit) CompareQuickHashes(top, quick);
    bits |= bit;
    key_hashes_.push_back({quick, at});
  }

  [[gnu::noinline]] void CompareQuickHashes(Open& top, std::uint64_t quick) {
    for (std::size_t k = top.first_key; k < key_hashes_.size(); ++k) {
      top.needs_merge |= key_hashes_[k].hash == quick;
    }
  }

  [[gnu::noinline]] void CheckLargeRecordKey(Open& top, std::size_t at, std::size_t seen) {
    auto name_of = [&](std::uint32_t k) { return NameAt(key_hashes_[top.first_key + k].at); };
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
    std::string_view name = NameAt(at);
    std::uint64_t hash = internal::NameHash(name);
    if (top.large->names.Find(name, hash, name_of) != internal::NameTable::kAbsent) {
      top.needs_merge = true;
    } else {
      top.large->names.Insert(hash, static_cast<std::uint32_t>(seen));
    }
    key_hashes_.push_back({0, at});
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

  Open* open_;
  std::vector<Key>& key_hashes_;
  const unsigned char* text_;
  std::size_t text_size_;
  const Stage& stage_;
  const std::uint32_t* index_;
  std::uint32_t end_;
  TreeBuilder builder_;
};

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
// SIMDJSON_PADDING bytes past its end, the first of them a NUL.
simdjson::error_code Parse(std::string_view text, bool padded, internal::Properties& properties) {
  std::unique_ptr<ParseScratch> own;
  thread_local ParseScratch shared;
  ParseScratch* scratch = &shared;
  if (text.size() > kKeptTextLimit) {
    own = std::make_unique<ParseScratch>();
    scratch = own.get();
  }
  if (simdjson::error_code failure = scratch->Reserve(text.size())) {
    if (failure == simdjson::MEMALLOC) throw std::bad_alloc();
    return failure;
  }
  const auto* data =
      padded ? reinterpret_cast<const unsigned char*>(text.data()) : scratch->Padded(text);
  if (simdjson::error_code failure =
          scratch->stage->stage1(data, text.size(), simdjson::stage1_mode::regular)) {
    return failure;
  }
  TextReader reader(data, text.size(), *scratch);
  if (!reader.Read()) return simdjson::TAPE_ERROR;
  internal::TreeRef tree = reader.Finish();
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

// A std::string's bytes end with a NUL: with enough spare capacity, it is
// parsed in place.
bool Parameters::ImportFromString(const VelUnicodeString& text) {
  const std::string& bytes = text.Utf8();
  return Import(bytes, bytes.capacity() - bytes.size() >= internal::kReadPadding, properties_,
                nullptr);
}

bool Parameters::ImportFromUtf8(std::string_view text, std::string* error) {
  return Import(text, false, properties_, error);
}

}  // namespace ZYL
