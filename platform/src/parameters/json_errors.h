// Why and where a JSON text is refused, for the error text of an import.
#pragma once

#include <string>
#include <string_view>

namespace ZYL::internal {

// "REASON at line L, column C" for the first fault of `text` as a record's
// text form (a JSON object nested at most `max_depth` levels, numbers within
// the double range), columns counted in characters; empty when there is none.
// Only for refused texts: it is a plain byte-at-a-time scan.
std::string DescribeRefusal(std::string_view text, int max_depth);

}  // namespace ZYL::internal
