// ZYL::Parameters against common JSON libraries, all measured in the same run:
// parsing and writing the three benchmark texts, and the small record every
// call builds (five writes, their reads and a copy). Prints time ratios after
// the run; below 1 means faster than the baseline.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "zyl/parameters.h"

namespace {

const char* const kFiles[] = {"canada", "citm_catalog", "twitter"};

std::string ReadText(const std::string& file) {
  std::ifstream in(std::string(ZYL_TEST_DATA_DIR) + "/json/" + file + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ImportZyl(benchmark::State& state, const std::string& file) {
  const VelUnicodeString text(ReadText(file));
  for (auto _ : state) {
    ZYL::Parameters record;
    if (!record.ImportFromString(text)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * text.Utf8().size());
}

void ImportRapidJson(benchmark::State& state, const std::string& file) {
  const std::string text = ReadText(file);
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void ImportSimdjson(benchmark::State& state, const std::string& file) {
  const simdjson::padded_string text(ReadText(file));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void ImportBoost(benchmark::State& state, const std::string& file) {
  const std::string text = ReadText(file);
  for (auto _ : state) {
    boost::json::monotonic_resource resource;
    boost::json::value value = boost::json::parse(text, &resource);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void ExportZyl(benchmark::State& state, const std::string& file) {
  ZYL::Parameters record;
  record.ImportFromUtf8(ReadText(file));
  std::size_t bytes = 0;
  for (auto _ : state) {
    VelUnicodeString text = record.ExportToString();
    bytes = text.Utf8().size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void ExportRapidJson(benchmark::State& state, const std::string& file) {
  const std::string text = ReadText(file);
  rapidjson::Document document;
  document.Parse(text.c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void ExportBoost(benchmark::State& state, const std::string& file) {
  const boost::json::value value = boost::json::parse(ReadText(file));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = boost::json::serialize(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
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

}  // namespace

int main(int argc, char** argv) {
  using Fn = void (*)(benchmark::State&, const std::string&);
  const std::pair<const char*, Fn> kImports[] = {
      {"zyl", ImportZyl},
      {"rapidjson", ImportRapidJson},
      {"simdjson", ImportSimdjson},
      {"boost", ImportBoost},
  };
  const std::pair<const char*, Fn> kExports[] = {
      {"zyl", ExportZyl},
      {"rapidjson", ExportRapidJson},
      {"boost", ExportBoost},
  };
  std::vector<zylbench::Ratio> ratios;
  for (const char* file : kFiles) {
    for (auto [library, run] : kImports) {
      benchmark::RegisterBenchmark(("import/" + std::string(file) + "/" + library).c_str(), run,
                                   std::string(file));
    }
    for (auto [library, run] : kExports) {
      benchmark::RegisterBenchmark(("export/" + std::string(file) + "/" + library).c_str(), run,
                                   std::string(file));
    }
    for (const char* baseline : {"rapidjson", "simdjson", "boost"}) {
      std::string prefix = "import/" + std::string(file) + "/";
      ratios.push_back({"import " + std::string(file) + ": zyl/" + baseline,
                        prefix + "zyl",
                        {prefix + baseline}});
    }
    for (const char* baseline : {"rapidjson", "boost"}) {
      std::string prefix = "export/" + std::string(file) + "/";
      ratios.push_back({"export " + std::string(file) + ": zyl/" + baseline,
                        prefix + "zyl",
                        {prefix + baseline}});
    }
  }
  benchmark::RegisterBenchmark("small_record/zyl", SmallRecordZyl);
  benchmark::RegisterBenchmark("small_record/nlohmann", SmallRecordNlohmann);
  ratios.push_back({"small record: zyl/nlohmann", "small_record/zyl", {"small_record/nlohmann"}});
  return zylbench::RunAndReport(argc, argv, ratios);
}
