// A double in its shortest round-trip text, as the record's text form writes it.
#pragma once

namespace ZYL::internal {

// Room ShortestDouble needs at `out`; the text itself is at most 26 bytes.
inline constexpr int kShortestDoubleChars = 32;

// Writes `value` (finite) at `out` and returns the end of the text: the shortest digits that
// read back as `value`, in fixed or exponent form, whichever is shorter (fixed
// on a tie), with a '.' or an exponent always, so that 75 is "75.0".
char* ShortestDouble(double value, char* out);

}  // namespace ZYL::internal
