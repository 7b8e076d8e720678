// Edit distances between names, case aside.
#include "host/zylhost/suggestion.h"

#include <algorithm>
#include <cctype>

namespace zylhost {

namespace {

// Finds the known names closest to a mistyped word and phrases them as a question. NearestNames
// measures the word against each candidate with Distance, drops those too far off and keeps the
// best group; DidYouMean turns that list into text to append to an error message. An empty list
// passes through as an empty text, so the two can be chained without a check between them.
constexpr std::size_t kMostSuggestions = 3;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance: a swap of two neighbours counts once.
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
  // column 0 are comparisons with an empty string, which cost one edit per character.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "ab" and "ba" the three plain edits give 2, while the swap takes d[0][0] + 1 = 1.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace

std::vector<std::string> NearestNames(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  // Names are long and alike ("zylStringStartWith"): a third of the longer
  // name, and never less than two edits, still reads as a slip.
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = Distance(word, candidate);
    // An 18-character name allows 6 edits; a 5-character one would allow 1, so the floor raises it
    // to 2.
    const std::size_t limit = std::max<std::size_t>(2, std::max(word.size(), candidate.size()) / 3);
    if (distance <= limit) near.emplace_back(distance, candidate);
  }
  // Stability keeps equally near names in the candidates' order.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
  std::vector<std::string> names;
  for (const auto& [distance, name] : near) {
    // With distances 1, 1 and 2 only the first two names are returned.
    if (names.size() == kMostSuggestions || distance != near.front().first) break;
    names.push_back(name);
  }
  return names;
}

std::string DidYouMean(const std::vector<std::string>& names, std::string_view quote) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "; did you mean A, B or C?".
    text += i == 0 ? "; did you mean " : (i + 1 == names.size() ? " or " : ", ");
    text.append(quote).append(names[i]).append(quote);
  }
  return text.empty() ? text : text + "?";
}

}  // namespace zylhost
