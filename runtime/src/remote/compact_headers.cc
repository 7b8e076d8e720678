// Our headers in front of the data.
#include "remote/compact_headers.h"

namespace zylruntime::remote {

bool WriteCompact(const Headers& headers, std::string_view data, std::string* out) {
  if (headers.size() > kMaxCompactHeaders) return false;
  // Summed up front so that one reservation holds everything: 2 bytes for marker and count, 3
  // length bytes per header, then the text. A header "a" with value "bc" before the data "xyz"
  // gives 2 + 3 + (3 + 1 + 2) = 11.
  std::size_t size = 2 + data.size();
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.size() > kMaxHeaderName || value.size() > kMaxHeaderValue)
      return false;
    size += 3 + name.size() + value.size();
  }
  // Cleared before the inputs are copied, so neither `headers` nor `data` may point into `out`.
  out->clear();
  out->reserve(size);
  out->push_back(static_cast<char>(kCompactMarker));
  out->push_back(static_cast<char>(headers.size()));
  for (const auto& [name, value] : headers) {
    out->push_back(static_cast<char>(name.size()));
    // The value's length goes low byte first: 300 is written as 0x2C, 0x01, and ReadCompact gets
    // back 44 | (1 << 8) = 300.
    out->push_back(static_cast<char>(value.size() & 0xFFU));
    out->push_back(static_cast<char>(value.size() >> 8U));
    out->append(name).append(value);
  }
  out->append(data);
  return true;
}

bool ReadCompact(std::string_view payload, Headers* headers, std::string_view* data) {
  if (payload.empty() || static_cast<unsigned char>(payload[0]) != kCompactMarker) {
    *data = payload;
    return true;
  }
  if (payload.size() < 2) return false;
  const auto byte = [&payload](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(payload[at]));
  };
  const std::size_t count = byte(1);
  if (count > kMaxCompactHeaders) return false;
  // Checked whole before anything is kept: a bad front changes nothing.
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    // `at` never passes the payload's end, so this subtraction cannot wrap around.
    if (payload.size() - at < 3) return false;
    const std::size_t name = byte(at);
    const std::size_t value = byte(at + 1) | (byte(at + 2) << 8U);
    if (name == 0 || name > kMaxHeaderName || value > kMaxHeaderValue) return false;
    at += 3;
    if (payload.size() - at < name + value) return false;
    at += name + value;
  }
  // The second pass reads the same lengths unchecked, since the first has proved that they fit.
  at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t name = byte(at);
    const std::size_t value = byte(at + 1) | (byte(at + 2) << 8U);
    headers->emplace_back(payload.substr(at + 3, name), payload.substr(at + 3 + name, value));
    at += 3 + name + value;
  }
  *data = payload.substr(at);
  return true;
}

}  // namespace zylruntime::remote
