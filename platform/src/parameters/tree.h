// Frozen value trees: the immutable, flat form in which a record keeps its
// nested records and arrays. A tree is one heap block of 64-bit words shared by
// reference count, so copying a record never copies what it nests, and
// destroying one frees a whole subtree at once, whatever its depth.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace ZYL::internal {

using Word = std::uint64_t;

// What a value is. The order is part of the encoding: kArray and kRecord last.
enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kDouble,
  kString,
  kArray,
  kRecord,
};

// A node is a run of words: the kind in bits 0-6 of the first word, a payload
// in its bits 8-63, and what each kind needs after it. The layout of every
// kind, with an example tree, is in docs/records.md. Nothing refers to an
// absolute position, so a subtree can be copied as bytes.
inline constexpr Word kWide = 0x80;
inline constexpr int kPayloadShift = 8;
inline constexpr int kCountShift = 24;
inline constexpr std::int64_t kNarrowMin = -(std::int64_t{1} << 55);
inline constexpr std::int64_t kNarrowMax = (std::int64_t{1} << 55) - 1;

inline Kind KindOf(const Word* node) { return static_cast<Kind>(*node & 0x7f); }
inline bool IsComposite(Kind kind) { return kind >= Kind::kArray; }
inline std::uint64_t Payload(const Word* node) { return *node >> kPayloadShift; }
inline std::int64_t SignedPayload(const Word* node) {
  return static_cast<std::int64_t>(*node) >> kPayloadShift;
}
inline std::uint64_t RawBits(const Word* node) { return (*node & kWide) ? node[1] : Payload(node); }
inline std::int64_t SignedBits(const Word* node) {
  return (*node & kWide) ? static_cast<std::int64_t>(node[1]) : SignedPayload(node);
}
inline std::string_view StringOf(const Word* node) {
  return {reinterpret_cast<const char*>(node + 1), static_cast<std::size_t>(Payload(node))};
}
inline std::size_t StringWords(std::size_t bytes) { return 1 + (bytes + 7) / 8; }
inline std::uint64_t CountOf(const Word* node) { return *node >> kCountShift; }
// Levels below and including the node: 1 for an array of scalars.
inline int HeightOf(const Word* node) {
  return IsComposite(KindOf(node)) ? static_cast<int>((*node >> 8) & 0xffff) : 0;
}

inline std::size_t SpanOf(const Word* node) {
  Kind kind = KindOf(node);
  if (kind == Kind::kString) return StringWords(Payload(node));
  if (IsComposite(kind)) return node[1];
  return (*node & kWide) ? 2 : 1;
}

// A record member inside a tree.
struct TreeMember {
  std::string_view name;
  const Word* value;
};

// Iterates the members of a record node or the elements of an array node.
class NodeCursor {
 public:
  NodeCursor() = default;
  NodeCursor(const Word* composite, bool record)
      : at_(composite + 2), left_(CountOf(composite)), record_(record) {}
  bool Done() const { return left_ == 0; }
  TreeMember Next() {
    TreeMember member{};
    if (record_) {
      member.name = StringOf(at_);
      at_ += SpanOf(at_);
    }
    member.value = at_;
    at_ += SpanOf(at_);
    --left_;
    return member;
  }

 private:
  const Word* at_ = nullptr;
  std::uint64_t left_ = 0;
  bool record_ = false;
};

// The block holding a tree: a reference count and the block's capacity, then
// the words.
class Tree {
 public:
  Word* words() { return reinterpret_cast<Word*>(this + 1); }
  const Word* words() const { return reinterpret_cast<const Word*>(this + 1); }

 private:
  friend class TreeRef;
  friend class TreeBuilder;
  explicit Tree(std::size_t capacity) : capacity_(capacity) {}
  mutable std::atomic<std::size_t> refs_{1};
  std::size_t capacity_;
};
inline constexpr std::size_t kTreeHeaderWords = 2;
static_assert(sizeof(Tree) == kTreeHeaderWords * sizeof(Word));

// Shared ownership of a tree.
class TreeRef {
 public:
  TreeRef() = default;
  TreeRef(const TreeRef& other) : tree_(other.tree_) { Ref(); }
  TreeRef(TreeRef&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}
  TreeRef& operator=(const TreeRef& other) {
    TreeRef copy(other);
    std::swap(tree_, copy.tree_);
    return *this;
  }
  TreeRef& operator=(TreeRef&& other) noexcept {
    std::swap(tree_, other.tree_);
    return *this;
  }
  ~TreeRef();

  const Word* root() const { return tree_->words(); }

 private:
  friend class TreeBuilder;
  explicit TreeRef(Tree* tree) : tree_(tree) {}
  void Ref() const {
    if (tree_) tree_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  Tree* tree_ = nullptr;
};

// Writes one tree, node after node, into a growing block.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t capacity_words);
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  ~TreeBuilder();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Word* at(std::size_t offset) { return words_ + offset; }
  // Room for `count` more words; at() may move.
  void Reserve(std::size_t count) {
    if (capacity_ - size_ < count) Grow(count);
  }

  // `count` writable words at the end.
  Word* Append(std::size_t count) {
    if (capacity_ - size_ < count) Grow(count);
    Word* out = words_ + size_;
    size_ += count;
    return out;
  }
  // Sets the size: words up to `size` (at most the capacity) are the tree's.
  void Resize(std::size_t size) { size_ = size; }

  void AddScalar(Kind kind, std::uint64_t payload) {
    *Append(1) = static_cast<Word>(kind) | (payload << kPayloadShift);
  }
  void AddInteger(Kind kind, std::int64_t value) {
    if (value >= kNarrowMin && value <= kNarrowMax) {
      *Append(1) = static_cast<Word>(kind) | (static_cast<Word>(value) << kPayloadShift);
    } else {
      AddWide(kind, static_cast<Word>(value));
    }
  }
  void AddUnsigned(Kind kind, std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(kNarrowMax)) {
      AddScalar(kind, value);
    } else {
      AddWide(kind, value);
    }
  }
  void AddDouble(double value) {
    Word bits;
    std::memcpy(&bits, &value, sizeof bits);
    AddWide(Kind::kDouble, bits);
  }
  void AddString(std::string_view text) {
    std::size_t span = StringWords(text.size());
    Word* out = Append(span);
    out[0] = static_cast<Word>(Kind::kString) | (static_cast<Word>(text.size()) << kPayloadShift);
    if (span > 1) {
      out[span - 1] = 0;
      std::memcpy(out + 1, text.data(), text.size());
    }
  }
  void AddCopy(const Word* node) {
    std::size_t span = SpanOf(node);
    std::memcpy(Append(span), node, span * sizeof(Word));
  }

  // Composite nodes: Begin reserves the header, End fills it in.
  std::size_t BeginComposite() {
    std::size_t offset = size_;
    Append(2);
    return offset;
  }
  void EndComposite(std::size_t offset, Kind kind, std::uint64_t count, int height) {
    Word* header = words_ + offset;
    header[0] = static_cast<Word>(kind) | (static_cast<Word>(height) << kPayloadShift) |
                (count << kCountShift);
    header[1] = size_ - offset;
  }

  void AddWide(Kind kind, Word value) {
    Word* out = Append(2);
    out[0] = static_cast<Word>(kind) | kWide;
    out[1] = value;
  }

  // The finished tree; the builder is empty afterwards.
  TreeRef Finish();

 private:
  void Grow(std::size_t count);

  void* block_ = nullptr;
  Word* words_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ZYL::internal
