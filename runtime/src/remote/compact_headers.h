// Our headers carried in front of a message's data instead of as NATS
// headers: the client builds, lifts and hashes those on every message, which
// cost more than the rest of a call's handling. A marker byte that never
// starts UTF-8 text, a count, then each header as two lengths and its bytes.
// The front is read as outside input: every length is bounded and checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "remote/transport.h"

namespace zylruntime::remote {

// 0xFF starts no UTF-8 text: no record, heartbeat or inbox list begins so.
inline constexpr unsigned char kCompactMarker = 0xFF;
// The most headers a front may hold, and the longest name and value (what
// their one- and two-byte lengths can tell).
inline constexpr std::size_t kMaxCompactHeaders = 16;
inline constexpr std::size_t kMaxHeaderName = 255;
inline constexpr std::size_t kMaxHeaderValue = 65535;

// Writes `headers` then `data` into `out` (cleared first); false, with `out`
// in any state, when a header is over the bounds above or there are too many.
bool WriteCompact(const Headers& headers, std::string_view data, std::string* out);

// Reads the front of `payload`. A payload without the marker has no headers:
// `headers` stays as it is and `data` is all of it. False when the marker is
// there but what follows breaks a bound or runs past the end; then neither
// is touched.
bool ReadCompact(std::string_view payload, Headers* headers, std::string_view* data);

}  // namespace zylruntime::remote
