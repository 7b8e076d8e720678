// Subject tokens and the subjects built of them.
#include "remote/subjects.h"

#include <sys/random.h>

#include <bit>
#include <charconv>
#include <random>
#include <vector>

namespace zylruntime::remote {

namespace {

// Takes an unsigned char so that the bytes of UTF-8 names (0x80 and up) compare above ' ' and pass
// as they are; as a signed char they would be negative and be escaped. '%' must be in the list, or
// a name holding "%2E" would come back from DecodeToken as a dot.
bool NeedsEscape(unsigned char c) {
  return c <= ' ' || c == '.' || c == '*' || c == '>' || c == '%' || c == 0x7f;
}

// Reads both cases, though EncodeToken writes upper case only; -1 marks a character that is no hex
// digit, which DecodeToken checks before it uses the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The dot-separated tokens of a subject.
std::vector<std::string_view> Tokens(std::string_view subject) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = subject.find('.', start);
    // With no further dot, `dot - start` is a huge count that substr cuts to the end, giving the
    // last token. Empty tokens are kept: "a..b" gives three, and an empty subject one.
    tokens.push_back(subject.substr(start, dot - start));
    if (dot == std::string_view::npos) return tokens;
    start = dot + 1;
  }
}

// SipHash-2-4 of one 64-bit word: a keyed hash whose outputs tell nothing of
// the key or of one another.
std::uint64_t SipHash(const std::array<std::uint64_t, 2>& key, std::uint64_t word) {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  const auto rounds = [&](int count) {
    for (int i = 0; i < count; ++i) {
      v0 += v1;
      v1 = std::rotl(v1, 13) ^ v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16) ^ v2;
      v0 += v3;
      v3 = std::rotl(v3, 21) ^ v0;
      v2 += v1;
      v1 = std::rotl(v1, 17) ^ v2;
      v2 = std::rotl(v2, 32);
    }
  };
  // The word is the only full message block: xored into v3 before its two rounds and into v0 after
  // them.
  v3 ^= word;
  rounds(2);
  v0 ^= word;
  // The closing block of SipHash has the message length in bytes, 8, in its top byte; the rest is
  // zero as no bytes are left over.
  const std::uint64_t length = std::uint64_t{8} << 56;
  v3 ^= length;
  rounds(2);
  v0 ^= length;
  v2 ^= 0xff;
  rounds(4);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::array<std::uint64_t, 2> RandomKey() {
  std::array<std::uint64_t, 2> key{};
  if (getrandom(key.data(), sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  // Without getrandom (an old kernel): the library's own source of the system.
  std::random_device random;
  // random_device yields 32 bits a draw, so each 64-bit word takes two.
  for (std::uint64_t& word : key) word = (std::uint64_t{random()} << 32) ^ random();
  return key;
}

// A 64-bit hash at four bits a digit. For and Read both rely on this fixed width.
constexpr std::size_t kTokenDigits = 16;

}  // namespace

bool IsBoundedName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxRemoteNameBytes;
}

std::optional<std::string> NameError(std::string_view what, std::string_view name) {
  if (IsBoundedName(name)) return std::nullopt;
  if (name.empty()) return "the " + std::string(what) + " is empty";
  constexpr std::size_t kShown = 32;
  return "the " + std::string(what) + " \"" + std::string(name.substr(0, kShown)) +
         "…\" is longer than " + std::to_string(kMaxRemoteNameBytes) + " bytes";
}

// Works byte by byte: "a.b" becomes "a%2Eb" and "*" becomes "%2A", so the result is one literal
// token whatever the name holds.
std::string EncodeToken(std::string_view token) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string encoded;
  encoded.reserve(token.size());
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    } else {
      encoded += c;
    }
  }
  // An empty token would make an invalid subject.
  return encoded.empty() ? "%00" : encoded;
}

std::string DecodeToken(std::string_view token) {
  // Must come before the general decoding, which would turn EncodeToken's mark for an empty name
  // into a single zero byte.
  if (token == "%00") return {};
  std::string decoded;
  decoded.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    // An escape needs both of its digits within the token; otherwise the '%' is copied as it is.
    // "%2E" gives 2 * 16 + 14 = 46, the dot.
    if (token[i] == '%' && i + 2 < token.size() && HexValue(token[i + 1]) >= 0 &&
        HexValue(token[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(token[i + 1]) * 16 + HexValue(token[i + 2]));
      i += 2;
    } else {
      decoded += token[i];
    }
  }
  return decoded;
}

// `prefix_` holds two tokens and each name is encoded into one, so the subject has seven tokens
// whatever the names are. NodeOfCall counts on these positions.
std::string Subjects::Call(std::string_view host, std::string_view incarnation,
                           std::string_view node) const {
  return prefix_ + ".node." + EncodeToken(host) + "." + EncodeToken(incarnation) + "." +
         EncodeToken(node) + ".call";
}

std::string Subjects::CallsOf(std::string_view host, std::string_view incarnation) const {
  // This bare '*' is a wildcard for the node token and must not go through EncodeToken, which
  // would make it a literal.
  return prefix_ + ".node." + EncodeToken(host) + "." + EncodeToken(incarnation) + ".*.call";
}

std::string Subjects::Inbox(std::string_view host, std::string_view nuid) const {
  return prefix_ + ".reply." + EncodeToken(host) + "." + EncodeToken(nuid);
}

std::string Subjects::Heartbeat(std::string_view host) const {
  // Encoding kEveryPool gives the literal token "%2A"; unencoded, the '*' would be a wildcard,
  // which cannot be published to.
  return prefix_ + ".pool." + EncodeToken(kEveryPool) + ".hb." + EncodeToken(host);
}

std::string Subjects::AllHeartbeats() const {
  return prefix_ + ".pool." + EncodeToken(kEveryPool) + ".hb.*";
}

std::string Subjects::Who(std::string_view pool) const {
  return prefix_ + ".pool." + EncodeToken(pool) + ".who";
}

bool Subjects::IsReply(std::string_view reply) const {
  // A reply equal to the bare prefix is refused too: at least one character has to follow it.
  if (reply.size() <= reply_prefix_.size() || reply.size() > kMaxSubjectBytes ||
      reply.compare(0, reply_prefix_.size(), reply_prefix_) != 0)
    return false;
  // Wildcards count only as whole tokens, so "H.>" after the prefix is refused while "a*" passes
  // as a literal.
  for (const std::string_view token : Tokens(reply.substr(reply_prefix_.size()))) {
    if (token.empty() || token == "*" || token == ">") return false;
  }
  return true;
}

std::string Subjects::NodeOfCall(std::string_view subject) {
  const std::vector<std::string_view> tokens = Tokens(subject);
  // zyl C node H I N call
  if (tokens.size() != 7 || tokens[2] != "node" || tokens[6] != "call") return {};
  return DecodeToken(tokens[5]);
}

std::string Subjects::PoolOf(std::string_view subject) {
  const std::vector<std::string_view> tokens = Tokens(subject);
  // A who subject has five tokens and a heartbeat six, with the pool fourth in both; for "%2A" the
  // result is "*".
  if (tokens.size() < 5 || tokens[2] != "pool") return {};
  return DecodeToken(tokens[3]);
}

ReplySubjects::ReplySubjects(std::string inbox) : inbox_(std::move(inbox)), key_(RandomKey()) {}

ReplySubjects ReplySubjects::WithInbox(std::string inbox) const {
  // Uses the private constructor, since the public one would draw a new key and tokens made here
  // would not match there.
  return ReplySubjects(std::move(inbox), key_);
}

std::uint64_t ReplySubjects::Token(std::uint64_t call) const { return SipHash(key_, call); }

// For call 7 the subject is the inbox, then ".7-" and 16 hex digits. Read accepts this one
// spelling only, so a change here needs the same change there.
std::string ReplySubjects::For(std::uint64_t call) const {
  static constexpr char kHex[] = "0123456789abcdef";
  // The largest 64-bit number has 20 digits, so to_chars always fits; it writes no terminating
  // zero, hence the explicit lengths.
  char number[20];
  char* const number_end = std::to_chars(number, number + sizeof(number), call).ptr;
  std::string subject;
  subject.reserve(inbox_.size() + 1 + static_cast<std::size_t>(number_end - number) + 1 +
                  kTokenDigits);
  subject.append(inbox_)
      .append(1, '.')
      .append(number, static_cast<std::size_t>(number_end - number))
      .append(1, '-');
  const std::uint64_t token = Token(call);
  // Goes from the highest four bits to the lowest and keeps leading zeros, so the token always has
  // its full width.
  for (std::size_t i = kTokenDigits; i-- > 0;) subject += kHex[(token >> (4 * i)) & 0xf];
  return subject;
}

// `*call` is set once a number was parsed, even when the result is kForged, so a caller may act on
// it only after kAnswer.
ReplySubjects::Kind ReplySubjects::Read(std::string_view subject, std::uint64_t* call) const {
  if (subject.size() <= inbox_.size() + 1 || subject.compare(0, inbox_.size(), inbox_) != 0 ||
      subject[inbox_.size()] != '.')
    return Kind::kStray;
  const std::string_view rest = subject.substr(inbox_.size() + 1);
  const char* end = rest.data() + rest.size();
  const auto [stop, status] = std::from_chars(rest.data(), end, *call);
  // No digits, a leading '-' or a number beyond 64 bits: there is no call to blame, so it is stray
  // and not forged.
  if (status != std::errc()) return Kind::kStray;
  if (stop == end || *stop != '-') return Kind::kForged;
  // The number as For writes it (no leading zero or sign), then exactly the
  // token's digits in lower-case hex: read without building the subject.
  if (rest[0] == '0' && stop - rest.data() > 1) return Kind::kForged;
  const std::string_view digits(stop + 1, static_cast<std::size_t>(end - stop - 1));
  if (digits.size() != kTokenDigits) return Kind::kForged;
  std::uint64_t token = 0;
  for (const char digit : digits) {
    const bool decimal = digit >= '0' && digit <= '9';
    // Upper-case digits are refused, as For never writes them.
    if (!decimal && !(digit >= 'a' && digit <= 'f')) return Kind::kForged;
    token = (token << 4U) | static_cast<std::uint64_t>(decimal ? digit - '0' : digit - 'a' + 10);
  }
  return token == Token(*call) ? Kind::kAnswer : Kind::kForged;
}

}  // namespace zylruntime::remote
