// Candidate scan on the needle's first byte with memchr; once candidates turn
// out to be frequent, the rest of the text goes to memmem, whose cost does not
// depend on how often that byte occurs.
#include "strings/byte_search.h"

#include <string.h>  // memmem

#include <cstring>

namespace zylplatform {

std::size_t FindBytes(std::string_view haystack, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n > haystack.size()) return std::string_view::npos;
  const char* const begin = haystack.data();
  const char* const last = begin + (haystack.size() - n);  // last possible start
  const char* at = begin;
  std::size_t false_candidates = 0;
  while (at <= last) {
    const void* hit = std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1);
    if (hit == nullptr) return std::string_view::npos;
    at = static_cast<const char*>(hit);
    if (std::memcmp(at + 1, needle.data() + 1, n - 1) == 0)
      return static_cast<std::size_t>(at - begin);
    ++at;
    // Frequent candidates: each costs a call and a compare, so hand over.
    if (++false_candidates > 16 + static_cast<std::size_t>(at - begin) / 64) {
      const void* found =
          memmem(at, haystack.size() - static_cast<std::size_t>(at - begin), needle.data(), n);
      return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin)
                   : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace zylplatform
