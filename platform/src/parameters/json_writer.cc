// The JSON writer: writes straight into a std::string sized from a first
// guess and grown as needed, copies runs of plain string bytes eight at a
// time, and formats integers with std::to_chars and doubles with Dragonbox.
#include "parameters/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "parameters/shortest_double.h"

namespace ZYL::internal {

namespace {

// For each byte: 0 when it is written as is, else the letter after '\'
// ('u' for the \u00XX form).
constexpr std::array<char, 256> MakeEscapes() {
  std::array<char, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = 'u';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}
constexpr std::array<char, 256> kEscapes = MakeEscapes();

// True when one of the eight bytes is a control byte, '"' or '\'. Exact:
// the borrow tricks below only fire from a matching byte.
inline bool NeedsEscape(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t below_space = (bytes - kOnes * 0x20) & ~bytes & kHighs;
  return below_space | has_zero(bytes ^ (kOnes * '"')) | has_zero(bytes ^ (kOnes * '\\'));
}

class Writer {
 public:
  explicit Writer(std::size_t capacity) { Grow(capacity); }

  std::string Take() {
    out_.resize(size_);
    return std::move(out_);
  }

  void Record(const Properties& properties) {
    Put('{');
    bool first = true;
    for (const Property& property : properties) {
      if (!first) Put(',');
      first = false;
      String(property.name);
      Put(':');
      Value(ViewOf(property.value));
    }
    Put('}');
  }

  void Value(const ValueRef& value) {
    switch (value.kind) {
      case Kind::kNull:
        Literal("null");
        break;
      case Kind::kBool:
        Literal(value.boolean ? std::string_view("true") : "false");
        break;
      case Kind::kInt32:
      case Kind::kInt64:
        Number(value.signed_value);
        break;
      case Kind::kUint32:
      case Kind::kUint64:
        Number(value.unsigned_value);
        break;
      case Kind::kDouble:
        Double(value.double_value);
        break;
      case Kind::kString:
        String(value.text);
        break;
      case Kind::kArray:
      case Kind::kRecord:
        Node(value.node);
        break;
    }
  }

  // The same as Value(ViewOf(node)), without building the view: this is the
  // loop that nested values spend their time in.
  void Node(const Word* node) {
    switch (KindOf(node)) {
      case Kind::kNull:
        Literal("null");
        break;
      case Kind::kBool:
        Literal(Payload(node) ? std::string_view("true") : "false");
        break;
      case Kind::kInt32:
      case Kind::kInt64:
        Number(SignedBits(node));
        break;
      case Kind::kUint32:
      case Kind::kUint64:
        Number(RawBits(node));
        break;
      case Kind::kDouble: {
        Word bits = RawBits(node);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        Double(value);
        break;
      }
      case Kind::kString:
        String(StringOf(node));
        break;
      case Kind::kArray:
        Composite(node, false);
        break;
      case Kind::kRecord:
        Composite(node, true);
        break;
    }
  }

 private:
  char* Room(std::size_t count) {
    if (out_.size() - size_ < count) Grow(std::max(out_.size() + out_.size() / 2, size_ + count));
    return out_.data() + size_;
  }
  // The text grows as it is written, by half again, from a first guess that
  // counts every string byte once: an escape is the only thing that grows it.
  void Grow(std::size_t capacity) { out_.resize(capacity); }
  void Put(char c) {
    *Room(1) = c;
    ++size_;
  }
  void Literal(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    size_ += text.size();
  }

  void Composite(const Word* node, bool record) {
    Put(record ? '{' : '[');
    bool first = true;
    for (NodeCursor cursor(node, record); !cursor.Done();) {
      if (!first) Put(',');
      first = false;
      TreeMember member = cursor.Next();
      if (record) {
        String(member.name);
        Put(':');
      }
      Node(member.value);
    }
    Put(record ? '}' : ']');
  }

  template <class Integer>
  void Number(Integer value) {
    char* out = Room(24);
    size_ = std::to_chars(out, out + 24, value).ptr - out_.data();
  }

  void Double(double value) {
    char* out = Room(kShortestDoubleChars);
    size_ = ShortestDouble(value, out) - out_.data();
  }

  // Room is made for the bytes as they are; each escape makes room for
  // itself, so the text never takes more than it needs.
  void String(std::string_view text) {
    const char* in = text.data();
    const std::size_t length = text.size();
    char* at = Room(length + 2);
    *at++ = '"';
    std::size_t i = 0;
    while (i < length) {
      if (length - i >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, in + i, 8);
        if (!NeedsEscape(bytes)) {
          std::memcpy(at, in + i, 8);
          at += 8;
          i += 8;
          continue;
        }
      }
      unsigned char c = static_cast<unsigned char>(in[i++]);
      char escape = kEscapes[c];
      if (!escape) {
        *at++ = static_cast<char>(c);
        continue;
      }
      size_ = at - out_.data();
      at = Room(6 + (length - i) + 1);
      *at++ = '\\';
      *at++ = escape;
      if (escape == 'u') {
        constexpr char kHex[] = "0123456789abcdef";
        *at++ = '0';
        *at++ = '0';
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 0xf];
      }
    }
    *at++ = '"';
    size_ = at - out_.data();
  }

  std::string out_;
  std::size_t size_ = 0;
};

// A first guess at the text length, so that most texts need no regrowth:
// strings as they are, and a composite's words as about a byte and a half of
// text each (a 16-byte double is up to 24 characters).
std::size_t EstimatedLength(const Properties& properties) {
  std::size_t length = 64;
  for (const Property& property : properties) {
    length += property.name.size() + 24;
    if (const auto* text = std::get_if<std::string>(&property.value)) {
      length += text->size();
    } else if (const auto* composite = std::get_if<internal::Composite>(&property.value)) {
      length += SpanOf(composite->node) * 12;
    }
  }
  return length;
}

}  // namespace

std::string RecordText(const Properties& properties) {
  Writer writer(EstimatedLength(properties));
  writer.Record(properties);
  return writer.Take();
}

std::string ValueText(const ValueRef& value) {
  Writer writer(64);
  writer.Value(value);
  return writer.Take();
}

}  // namespace ZYL::internal
