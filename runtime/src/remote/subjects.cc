// Subject tokens and the subjects built of them.
#include "remote/subjects.h"

#include <array>
#include <cstddef>
#include <vector>

namespace zylruntime::remote {

namespace {

bool NeedsEscape(unsigned char c) {
  return c <= ' ' || c == '.' || c == '*' || c == '>' || c == '%' || c == 0x7f;
}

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
    tokens.push_back(subject.substr(start, dot - start));
    if (dot == std::string_view::npos) return tokens;
    start = dot + 1;
  }
}

}  // namespace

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
  if (token == "%00") return {};
  std::string decoded;
  decoded.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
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

std::string Subjects::Call(std::string_view host, std::string_view incarnation,
                           std::string_view node) const {
  return prefix_ + ".node." + EncodeToken(host) + "." + EncodeToken(incarnation) + "." +
         EncodeToken(node) + ".call";
}

std::string Subjects::CallsOf(std::string_view host, std::string_view incarnation) const {
  return prefix_ + ".node." + EncodeToken(host) + "." + EncodeToken(incarnation) + ".*.call";
}

std::string Subjects::Inbox(std::string_view host, std::string_view nuid) const {
  return prefix_ + ".reply." + EncodeToken(host) + "." + EncodeToken(nuid);
}

std::string Subjects::Heartbeat(std::string_view pool, std::string_view host) const {
  return prefix_ + ".pool." + EncodeToken(pool) + ".hb." + EncodeToken(host);
}

std::string Subjects::Who(std::string_view pool) const {
  return prefix_ + ".pool." + EncodeToken(pool) + ".who";
}

std::string Subjects::NodeOfCall(std::string_view subject) {
  const std::vector<std::string_view> tokens = Tokens(subject);
  // zyl C node H I N call
  if (tokens.size() != 7 || tokens[2] != "node" || tokens[6] != "call") return {};
  return DecodeToken(tokens[5]);
}

std::string Subjects::PoolOf(std::string_view subject) {
  const std::vector<std::string_view> tokens = Tokens(subject);
  if (tokens.size() < 5 || tokens[2] != "pool") return {};
  return DecodeToken(tokens[3]);
}

}  // namespace zylruntime::remote
