// The JSON writer: writes straight into a std::string sized from a first
// guess and grown as needed, or, for a text passed on piece by piece, into a
// buffer of fixed size emptied whenever it fills; copies runs of plain string
// bytes eight at a time, and formats integers with std::to_chars and doubles
// with Dragonbox.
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

// Every write goes through a cursor held in a local and passed along: a
// cursor kept in the writer would be reloaded after each byte stored, since a
// char store may alias anything. Room is made before each piece, for the most
// that piece can take.
class Writer {
 public:
  explicit Writer(std::size_t capacity) { Grow(nullptr, capacity); }
  // A writer that passes each full buffer of `piece_bytes` on to `write`.
  Writer(std::size_t piece_bytes, const TextPieces& write) : write_(&write) {
    Grow(nullptr, piece_bytes);
  }

  // Passes on what is left; false when `write` has refused any piece.
  bool Finish(char* at) {
    Flush(at);
    return !refused_;
  }

  std::string Take(char* at) {
    out_.resize(at - out_.data());
    return std::move(out_);
  }
  char* Start() { return out_.data(); }

  char* Record(const Properties& properties, char* at) {
    at = Room(at, 1);
    *at++ = '{';
    bool first = true;
    for (const Property& property : properties) {
      at = Room(at, 1);
      if (!first) *at++ = ',';
      first = false;
      at = String(property.name, at);
      at = Room(at, 1);
      *at++ = ':';
      at = Value(ViewOf(property.value), at);
    }
    at = Room(at, 1);
    *at++ = '}';
    return at;
  }

  char* Value(const ValueRef& value, char* at) {
    switch (value.kind) {
      case Kind::kNull:
        return Literal("null", at);
      case Kind::kBool:
        return Literal(value.boolean ? std::string_view("true") : "false", at);
      case Kind::kInt32:
      case Kind::kInt64:
        return Number(value.signed_value, at);
      case Kind::kUint32:
      case Kind::kUint64:
        return Number(value.unsigned_value, at);
      case Kind::kDouble:
        return Double(value.double_value, at);
      case Kind::kString:
        return String(value.text, at);
      case Kind::kArray:
      case Kind::kRecord:
        return Node(value.node, at);
    }
    return at;
  }

  // The same as Value(ViewOf(node)), without building the view: this is the
  // loop that nested values spend their time in.
  char* Node(const Word* node, char* at) {
    switch (KindOf(node)) {
      case Kind::kNull:
        return Literal("null", at);
      case Kind::kBool:
        return Literal(Payload(node) ? std::string_view("true") : "false", at);
      case Kind::kInt32:
      case Kind::kInt64:
        return Number(SignedBits(node), at);
      case Kind::kUint32:
      case Kind::kUint64:
        return Number(RawBits(node), at);
      case Kind::kDouble: {
        Word bits = RawBits(node);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return Double(value, at);
      }
      case Kind::kString:
        return String(StringOf(node), at);
      case Kind::kArray:
        return Composite(node, false, at);
      case Kind::kRecord:
        return Composite(node, true, at);
    }
    return at;
  }

 private:
  // Room for `count` bytes at `at`; the text may move.
  char* Room(char* at, std::size_t count) {
    if (static_cast<std::size_t>(limit_ - at) < count) at = Grow(at, count);
    return at;
  }
  // The text grows by half again, from a first guess that counts every string
  // byte once: mostly, escapes are the only thing that grows it. A text
  // passed on in pieces starts over instead, once the piece so far is out.
  char* Grow(char* at, std::size_t count) {
    if (write_ && at) {
      Flush(at);
      at = out_.data();
      if (out_.size() >= count) return at;
    }
    std::size_t used = at ? at - out_.data() : 0;
    out_.resize(std::max(out_.size() + out_.size() / 2, used + count));
    limit_ = out_.data() + out_.size();
    return out_.data() + used;
  }

  void Flush(char* at) {
    const std::size_t used = at - out_.data();
    // Once refused, the rest of the text is made and dropped: a caller learns
    // of the refusal at the end.
    if (used > 0 && !refused_) refused_ = !(*write_)(std::string_view(out_.data(), used));
  }

  char* Literal(std::string_view text, char* at) {
    at = Room(at, 8);
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }

  char* Composite(const Word* node, bool record, char* at) {
    at = Room(at, 1);
    *at++ = record ? '{' : '[';
    bool first = true;
    for (NodeCursor cursor(node, record); !cursor.Done();) {
      at = Room(at, 1);
      if (!first) *at++ = ',';
      first = false;
      TreeMember member = cursor.Next();
      if (record) {
        at = String(member.name, at);
        at = Room(at, 1);
        *at++ = ':';
      }
      at = Node(member.value, at);
    }
    at = Room(at, 1);
    *at++ = record ? '}' : ']';
    return at;
  }

  template <class Integer>
  char* Number(Integer value, char* at) {
    at = Room(at, 24);
    return std::to_chars(at, at + 24, value).ptr;
  }

  char* Double(double value, char* at) {
    at = Room(at, kShortestDoubleChars);
    return ShortestDouble(value, at);
  }

  // Room is made for the bytes as they are; each escape makes room for
  // itself, so the text never takes much more than it needs. A text passed
  // on in pieces takes the string in segments, so that no room asked for is
  // longer than a piece.
  char* String(std::string_view text, char* at) {
    at = Room(at, 1);
    *at++ = '"';
    const std::size_t segment = write_ ? kStringSegment : text.size();
    for (std::size_t from = 0; from < text.size(); from += segment) {
      at = Segment(text.substr(from, segment), at);
    }
    at = Room(at, 1);
    *at++ = '"';
    return at;
  }

  char* Segment(std::string_view text, char* at) {
    const char* in = text.data();
    const std::size_t length = text.size();
    at = Room(at, length);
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
      at = Room(at, 6 + (length - i));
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
    return at;
  }

  // The most string bytes taken at once into a text passed on in pieces:
  // escaped, they take at most six times as many.
  static constexpr std::size_t kStringSegment = 16 * 1024;

  std::string out_;
  char* limit_ = nullptr;
  const TextPieces* write_ = nullptr;  // null: the text is kept whole
  bool refused_ = false;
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
  return writer.Take(writer.Record(properties, writer.Start()));
}

bool WriteRecordText(const Properties& properties, std::size_t piece_bytes,
                     const TextPieces& write) {
  Writer writer(piece_bytes, write);
  return writer.Finish(writer.Record(properties, writer.Start()));
}

std::string ValueText(const ValueRef& value) {
  Writer writer(64);
  return writer.Take(writer.Value(value, writer.Start()));
}

}  // namespace ZYL::internal
