// "Did you mean ...?": the known names nearest to a misspelt one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zylhost {

// The candidates nearest to `word` (case aside, by edits: insertions,
// deletions, substitutions and swaps of neighbours), all equally near, at
// most three, in the candidates' order; none when even the nearest is too far
// to be a slip.
std::vector<std::string> NearestNames(std::string_view word,
                                      const std::vector<std::string>& candidates);

// "; did you mean A?" or "; did you mean A or B?", each name wrapped in
// `quote`; empty when there is no candidate.
std::string DidYouMean(const std::vector<std::string>& names, std::string_view quote = "");

}  // namespace zylhost
