// SearchSubString on a 1 MiB ASCII text against std::string_view::find and
// memmem: a short text that does not occur, and the worst case of a naive
// search (63 times one letter, then another, in a text of that one letter).
#include <string.h>

#include <string>
#include <string_view>

#include "VelUnicodeString.h"
#include "ratio_report.h"

namespace {

// Times substring search over two fixed workloads, each a text of kTextSize bytes with a needle
// that does not occur in it. The benchmark templates take the workload's maker as a parameter, so
// the three searchers run on the same data. Strings are converted before the timed loops, which
// leaves only the search in the measurement.
constexpr std::size_t kTextSize = 1 << 20;

std::string Letters() {
  std::string text(kTextSize, ' ');
  unsigned state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    // The low bits of this generator repeat with short periods, so the letter comes from the upper
    // 16: the first state, 3554416254, gives 54236, and 54236 % 26 = 0, an 'a'.
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

struct Workload {
  std::string text;
  std::string needle;
};

const Workload& Absent() {
  // Built on the first call and kept until exit, so the views and references the benchmarks take
  // stay valid. The capital N cannot match a lowercase text.
  static const Workload workload{Letters(), "Needle"};
  return workload;
}

const Workload& Worst() {
  // A left-to-right naive search fails only on the 64th byte at each of 1,048,513 starts, about 67
  // million comparisons.
  static const Workload workload{std::string(kTextSize, 'a'), std::string(63, 'a') + "b"};
  return workload;
}

template <const Workload& (*Make)()>
void BM_Zyl(benchmark::State& state) {
  const VelUnicodeString text(Make().text);
  const VelUnicodeString needle(Make().needle);
  for (auto _ : state) benchmark::DoNotOptimize(text.SearchSubString(needle, 0, VelSearchFirst));
  state.SetBytesProcessed(state.iterations() * kTextSize);
}

template <const Workload& (*Make)()>
void BM_StringViewFind(benchmark::State& state) {
  const std::string_view text(Make().text);
  const std::string_view needle(Make().needle);
  for (auto _ : state) benchmark::DoNotOptimize(text.find(needle));
  state.SetBytesProcessed(state.iterations() * kTextSize);
}

template <const Workload& (*Make)()>
void BM_Memmem(benchmark::State& state) {
  const std::string& text = Make().text;
  const std::string& needle = Make().needle;
  for (auto _ : state)
    benchmark::DoNotOptimize(memmem(text.data(), text.size(), needle.data(), needle.size()));
  state.SetBytesProcessed(state.iterations() * kTextSize);
}

BENCHMARK(BM_Zyl<Absent>)->Name("search/absent/zyl");
BENCHMARK(BM_StringViewFind<Absent>)->Name("search/absent/string_view_find");
BENCHMARK(BM_Memmem<Absent>)->Name("search/absent/memmem");
BENCHMARK(BM_Zyl<Worst>)->Name("search/worst/zyl");
BENCHMARK(BM_StringViewFind<Worst>)->Name("search/worst/string_view_find");
BENCHMARK(BM_Memmem<Worst>)->Name("search/worst/memmem");

void BM_LengthOfALongText(benchmark::State& state) {
  const VelUnicodeString text(Letters());
  for (auto _ : state) benchmark::DoNotOptimize(text.GetLengthInChar());
}
BENCHMARK(BM_LengthOfALongText)->Name("length/1MiB/zyl");

}  // namespace

// These names repeat the strings given to Name above, so change both together. The length
// benchmark is in neither group.
int main(int argc, char** argv) {
  return zylbench::RunAndReport(argc, argv,
                                {{"search, short absent text",
                                  "search/absent/zyl",
                                  {"search/absent/string_view_find", "search/absent/memmem"}},
                                 {"search, worst case of a naive search",
                                  "search/worst/zyl",
                                  {"search/worst/string_view_find", "search/worst/memmem"}}});
}
