// ZYL::Parameters against common JSON libraries, all measured in the same run:
// parsing and writing the three benchmark texts, and the small record every
// call builds (five writes, their reads and a copy). Then the costs that must
// grow linearly with the input, each against an input of the same size that
// is easy on it, and the parts of the work that have aims of their own. Prints
// time ratios after the run; below 1 means faster than the baseline.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/src/parameters/shortest_double.h"
#include "functions/records.h"
#include "paired_rounds.h"
#include "ratio_report.h"
#include "recording_channel.h"
#include "zyl/parameters.h"

namespace {

const char* const kFiles[] = {"canada", "citm_catalog", "twitter"};

// A record of the size remote calls pass, under the name "small".
constexpr const char* kSmallText =
    R"({"string":"key=value","delimiter":"=","options":{"limit":3,"trim":true},"list":[1,2.5,"x"]})";

std::string ReadText(const std::string& file) {
  if (file == "small") return kSmallText;
  std::ifstream in(std::string(ZYL_TEST_DATA_DIR) + "/json/" + file + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One iteration of each import and export, its text prepared once. Refusals
// abort: a figure for a failing parse would mean nothing.
using Iteration = std::function<void()>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The text reaches the import as zylParametersImportFromString gets it: read
// out of its input record.
Iteration ImportZyl(const std::string& file) {
  ZYL::Parameters inputs;
  inputs.WriteString("string", ReadText(file));
  auto text = std::make_shared<VelUnicodeString>();
  inputs.ReadString("string", *text);
  return [text] {
    ZYL::Parameters record;
    Check(record.ImportFromString(*text));
    benchmark::DoNotOptimize(record);
  };
}

Iteration ImportRapidJson(const std::string& file) {
  auto text = std::make_shared<const std::string>(ReadText(file));
  return [text] {
    rapidjson::Document document;
    document.Parse(text->c_str());
    Check(!document.HasParseError());
    benchmark::DoNotOptimize(document);
  };
}

Iteration ImportSimdjson(const std::string& file) {
  auto text = std::make_shared<const simdjson::padded_string>(ReadText(file));
  auto parser = std::make_shared<simdjson::dom::parser>();
  return [text, parser] {
    simdjson::dom::element root;
    Check(!parser->parse(*text).get(root));
    benchmark::DoNotOptimize(root);
  };
}

Iteration ImportBoost(const std::string& file) {
  auto text = std::make_shared<const std::string>(ReadText(file));
  return [text] {
    boost::json::monotonic_resource resource;
    boost::json::value value = boost::json::parse(*text, &resource);
    benchmark::DoNotOptimize(value);
  };
}

Iteration ExportZyl(const std::string& file) {
  auto record = std::make_shared<ZYL::Parameters>();
  Check(record->ImportFromUtf8(ReadText(file)));
  return [record] {
    VelUnicodeString text = record->ExportToString();
    benchmark::DoNotOptimize(text);
  };
}

Iteration ExportRapidJson(const std::string& file) {
  auto document = std::make_shared<rapidjson::Document>();
  document->Parse(ReadText(file).c_str());
  return [document] {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document->Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  };
}

Iteration ExportBoost(const std::string& file) {
  auto value = std::make_shared<const boost::json::value>(boost::json::parse(ReadText(file)));
  return [value] {
    std::string text = boost::json::serialize(*value);
    benchmark::DoNotOptimize(text);
  };
}

void RunIteration(benchmark::State& state, Iteration (*make)(const std::string&),
                  const std::string& file) {
  const Iteration run = make(file);
  for (auto _ : state) run();
  state.SetBytesProcessed(state.iterations() * ReadText(file).size());
}

constexpr const char* kLongText = "a description long enough to need the heap";

void SmallRecordZyl(benchmark::State& state) {
  for (auto _ : state) {
    ZYL::Parameters record;
    record.WriteString("name", "worker");
    record.WriteString("description", kLongText);
    record.WriteInt32("retries", 3);
    record.WriteDouble("timeout", 2.5);
    ZYL::Parameters options;
    options.WriteInt32("level", 1);
    record.WriteParameters("options", options);

    std::string name, description;
    int retries = 0, level = 0;
    double timeout = 0;
    ZYL::Parameters read_options;
    record.ReadString("name", name);
    record.ReadString("description", description);
    record.ReadInt32("retries", retries);
    record.ReadDouble("timeout", timeout);
    record.ReadParameters("options", read_options);
    read_options.ReadInt32("level", level);
    ZYL::Parameters copy = record;
    benchmark::DoNotOptimize(copy);
    benchmark::DoNotOptimize(level + retries + timeout + name.size() + description.size());
  }
}

void SmallRecordNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json record;
    record["name"] = "worker";
    record["description"] = kLongText;
    record["retries"] = 3;
    record["timeout"] = 2.5;
    nlohmann::json options;
    options["level"] = 1;
    record["options"] = options;

    std::string name, description;
    record.at("name").get_to(name);
    record.at("description").get_to(description);
    int retries = record.at("retries").get<int>();
    double timeout = record.at("timeout").get<double>();
    nlohmann::json read_options = record.at("options");
    int level = read_options.at("level").get<int>();
    nlohmann::json copy = record;
    benchmark::DoNotOptimize(copy);
    benchmark::DoNotOptimize(level + retries + timeout + name.size() + description.size());
  }
}

// --- Costs that must stay linear in the input --------------------------------

// 100,000 distinct names written into one record, against the same number of
// writes spread over ten records of 10,000: equal when a write costs the same
// however many names the record holds.
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) names.push_back("name" + std::to_string(i));
  return names;
}

void WriteNames(benchmark::State& state, int records, int names_per_record) {
  const std::vector<std::string> names = Names(names_per_record);
  for (auto _ : state) {
    for (int r = 0; r < records; ++r) {
      ZYL::Parameters record;
      for (const std::string& name : names) record.WriteInt32(name.c_str(), r);
      benchmark::DoNotOptimize(record);
    }
  }
}

// The JSON text of one object holding `keys`, each with the value 0; bytes
// below 0x20, '"' and '\\' are escaped.
std::string ObjectOfKeys(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& key : keys) {
    if (text.size() > 1) text += ',';
    text += '"';
    for (char c : key) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
        text += escaped;
      } else {
        text += c;
      }
    }
    text += "\":0";
  }
  return text + "}";
}

constexpr int kManyKeys = 80000;

std::string RandomKeysText() {
  std::mt19937_64 random(1);
  std::vector<std::string> keys;
  for (int i = 0; i < kManyKeys; ++i) {
    std::string key(16, 'a');
    for (char& c : key) c = static_cast<char>('a' + random() % 26);
    keys.push_back(key);
  }
  return ObjectOfKeys(keys);
}

// 16-byte ASCII keys whose hashes agree in their low 20 bits under a fixed,
// unkeyed multiply-xorshift hash of the kind import once used for its
// repeated-key check: a table indexed by such a hash puts them all in one run.
std::string CraftedKeysText() {
  constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccd;
  constexpr std::uint64_t kStart = 16 * 0x9e3779b97f4a7c15;
  auto mix = [](std::uint64_t x) {
    x *= kMultiplier;
    return x ^ (x >> 32);
  };
  std::uint64_t inverse = kMultiplier;  // Newton's iteration for 1/m mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  std::mt19937_64 random(2);
  std::vector<std::string> keys;
  for (std::uint64_t j = 0; keys.size() < kManyKeys; ++j) {
    const std::uint64_t target = (j << 20) | 0x5a5a5;
    const std::uint64_t high = target >> 32;
    const std::uint64_t before_mix = ((high << 32) | ((target ^ high) & 0xffffffff)) * inverse;
    for (;;) {
      std::uint64_t first = 0;
      for (int b = 0; b < 8; ++b) first |= std::uint64_t('a' + random() % 26) << (8 * b);
      const std::uint64_t second = before_mix ^ mix(kStart ^ first);
      if (second & 0x8080808080808080) continue;  // ASCII only: no UTF-8 to form
      std::string key(16, '\0');
      std::memcpy(key.data(), &first, 8);
      std::memcpy(key.data() + 8, &second, 8);
      keys.push_back(key);
      break;
    }
  }
  return ObjectOfKeys(keys);
}

// Texts are made when their benchmark runs, not when it is registered.
void ImportText(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  for (auto _ : state) {
    ZYL::Parameters record;
    if (!record.ImportFromUtf8(text)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(record);
  }
}

// Nested records 400 levels deep around a large array; with `repeated`, each
// level names its inner record twice, so the first one is dropped.
std::string NestedText(bool repeated) {
  constexpr int kLevels = 400;
  std::string inner = "[";
  for (int i = 0; i < 200000; ++i) inner += (i ? ",12345" : "12345");
  inner += "]";
  std::string text;
  for (int i = 0; i < kLevels; ++i) text += repeated ? R"({"k":0,"k":)" : R"({"j":0,"k":)";
  return text + inner + std::string(kLevels, '}');
}
std::string RepeatedNestedText() { return NestedText(true); }
std::string DistinctNestedText() { return NestedText(false); }

// zylParametersFilter dropping all 100,000 names of a record, against the
// same call with an empty filter (both read and answer the record).
ZYL::Parameters FilterInputs(bool drop_all) {
  ZYL::Parameters parameter;
  std::vector<VelUnicodeString> filter;
  for (const std::string& name : Names(100000)) {
    parameter.WriteInt32(name.c_str(), 1);
    if (drop_all) filter.emplace_back(name);
  }
  ZYL::Parameters inputs;
  inputs.WriteParameters("parameter", parameter);
  inputs.WriteStringArray("filter", filter);
  return inputs;
}

void Filter(benchmark::State& state, bool drop_all) {
  const ZYL::Parameters inputs = FilterInputs(drop_all);
  ZYL::ParametersFilter function;
  for (auto _ : state) {
    zyltest::CallResult result = zyltest::Run(function, inputs);
    if (!result.answered() || result.kind() != zylplatform::AnswerKind::kSuccess) {
      state.SkipWithError("no success answer");
    }
  }
}

// --- Parts of the work with aims of their own --------------------------------

void DifferencesOfEqual(benchmark::State& state, const std::string& file) {
  ZYL::Parameters lhs, rhs;
  lhs.ImportFromUtf8(ReadText(file));
  rhs.ImportFromUtf8(ReadText(file));
  const VelUnicodeString root("");
  for (auto _ : state) {
    std::vector<VelUnicodeString> differences;
    bool equal = ZYL::ParametersHelper::FindDifferences(root, lhs, rhs, differences);
    if (!equal) state.SkipWithError("differences found");
    benchmark::DoNotOptimize(differences);
  }
}

void EqualityOfEqual(benchmark::State& state, const std::string& file) {
  ZYL::Parameters lhs, rhs;
  lhs.ImportFromUtf8(ReadText(file));
  rhs.ImportFromUtf8(ReadText(file));
  for (auto _ : state) {
    bool equal = lhs == rhs;
    if (!equal) state.SkipWithError("not equal");
    benchmark::DoNotOptimize(equal);
  }
}

// Every number of canada.json, the double-heaviest of the texts.
std::vector<double> CanadaDoubles() {
  const boost::json::value value = boost::json::parse(ReadText("canada"));
  std::vector<double> doubles;
  std::vector<const boost::json::value*> open{&value};
  while (!open.empty()) {
    const boost::json::value* at = open.back();
    open.pop_back();
    if (at->is_double()) doubles.push_back(at->get_double());
    if (at->is_array()) {
      for (const boost::json::value& element : at->get_array()) open.push_back(&element);
    }
    if (at->is_object()) {
      for (const auto& member : at->get_object()) open.push_back(&member.value());
    }
  }
  return doubles;
}

// One double per iteration, to its shortest text.
template <class Write>
void DoubleText(benchmark::State& state, Write write) {
  const std::vector<double> doubles = CanadaDoubles();
  char out[ZYL::internal::kShortestDoubleChars];
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(doubles[at], out));
    benchmark::ClobberMemory();
    if (++at == doubles.size()) at = 0;
  }
}
}  // namespace

int main(int argc, char** argv) {
  using Make = Iteration (*)(const std::string&);
  const std::pair<const char*, Make> kImports[] = {
      {"zyl", ImportZyl},
      {"rapidjson", ImportRapidJson},
      {"simdjson", ImportSimdjson},
      {"boost", ImportBoost},
  };
  const std::pair<const char*, Make> kExports[] = {
      {"zyl", ExportZyl},
      {"rapidjson", ExportRapidJson},
      {"boost", ExportBoost},
  };
  // Import and export against each baseline in paired rounds, after the rest.
  struct Pair {
    std::string label;
    std::string baseline;
    Make measured;
    Make base;
    std::string file;
  };
  std::vector<Pair> pairs;
  std::vector<zylbench::Ratio> ratios;
  pairs.push_back({"import small record: zyl/simdjson", "simdjson DOM of the same text", ImportZyl,
                   ImportSimdjson, "small"});
  for (const char* file : kFiles) {
    for (auto [library, make] : kImports) {
      benchmark::RegisterBenchmark(("import/" + std::string(file) + "/" + library).c_str(),
                                   RunIteration, make, std::string(file));
      if (make != ImportZyl) {
        pairs.push_back({"import " + std::string(file) + ": zyl/" + library,
                         "import/" + std::string(file) + "/" + library, ImportZyl, make, file});
      }
    }
    for (auto [library, make] : kExports) {
      benchmark::RegisterBenchmark(("export/" + std::string(file) + "/" + library).c_str(),
                                   RunIteration, make, std::string(file));
      if (make != ExportZyl) {
        pairs.push_back({"export " + std::string(file) + ": zyl/" + library,
                         "export/" + std::string(file) + "/" + library, ExportZyl, make, file});
      }
    }
  }
  benchmark::RegisterBenchmark("small_record/zyl", SmallRecordZyl);
  benchmark::RegisterBenchmark("small_record/nlohmann", SmallRecordNlohmann);
  ratios.push_back({"small record: zyl/nlohmann", "small_record/zyl", {"small_record/nlohmann"}});

  benchmark::RegisterBenchmark("names/100000_in_one_record", WriteNames, 1, 100000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("names/10000_in_ten_records", WriteNames, 10, 10000)
      ->Unit(benchmark::kMillisecond);
  ratios.push_back({"100,000 names in one record / in ten (linear: 1)",
                    "names/100000_in_one_record",
                    {"names/10000_in_ten_records"}});
  benchmark::RegisterBenchmark("keys/80000_crafted", ImportText, &CraftedKeysText)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("keys/80000_random", ImportText, &RandomKeysText)
      ->Unit(benchmark::kMillisecond);
  ratios.push_back(
      {"import, 80,000 crafted keys / random keys", "keys/80000_crafted", {"keys/80000_random"}});
  benchmark::RegisterBenchmark("nested/400_levels_repeated", ImportText, &RepeatedNestedText)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nested/400_levels_distinct", ImportText, &DistinctNestedText)
      ->Unit(benchmark::kMillisecond);
  ratios.push_back({"import, a repeated key on each of 400 levels / none",
                    "nested/400_levels_repeated",
                    {"nested/400_levels_distinct"}});
  benchmark::RegisterBenchmark("filter/100000_names", Filter, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("filter/no_names", Filter, false)->Unit(benchmark::kMillisecond);
  ratios.push_back({"zylParametersFilter of 100,000 names / of none",
                    "filter/100000_names",
                    {"filter/no_names"}});
  for (const char* file : kFiles) {
    const std::string differences = "differences/" + std::string(file);
    const std::string equality = "equality/" + std::string(file);
    benchmark::RegisterBenchmark(differences.c_str(), DifferencesOfEqual, std::string(file));
    benchmark::RegisterBenchmark(equality.c_str(), EqualityOfEqual, std::string(file));
    ratios.push_back({"differences of equal " + std::string(file) + " / == (aim <= 3)",
                      differences,
                      {equality}});
  }
  benchmark::RegisterBenchmark("double_text/zyl", DoubleText<char* (*)(double, char*)>,
                               &ZYL::internal::ShortestDouble);
  benchmark::RegisterBenchmark(
      "double_text/to_chars", DoubleText<char* (*)(double, char*)>,
      [](double value, char* out) { return std::to_chars(out, out + 30, value).ptr; });
  ratios.push_back({"one of canada's doubles to text / std::to_chars",
                    "double_text/zyl",
                    {"double_text/to_chars"}});
  // --no_paired leaves the paired rounds out; --paired_filter=TEXT keeps
  // those whose label holds TEXT.
  bool paired = true;
  std::string only;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no_paired") {
      paired = false;
    } else if (argument.rfind("--paired_filter=", 0) == 0) {
      only = argument.substr(argument.find('=') + 1);
    } else {
      arguments.push_back(argv[i]);
    }
  }
  const int status =
      zylbench::RunAndReport(static_cast<int>(arguments.size()), arguments.data(), ratios);
  if (status != 0 || !paired) return status;
  for (const Pair& pair : pairs) {
    if (pair.label.find(only) == std::string::npos) continue;
    zylbench::PrintPaired(pair.label, pair.baseline,
                          zylbench::PairedRatio(pair.measured(pair.file), pair.base(pair.file)));
  }
  return 0;
}
