// The module's exports, driven by the function table: every row has its
// factory and deleter, and nothing else is exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "functions/base/status.h"
#include "module_exports.h"
#include "recording_channel.h"

namespace {

using Row = zylmodule::FunctionRow;
using zyltest::Deleter;
using zyltest::Factory;
using zyltest::Suffix;
constexpr auto& kRows = zylmodule::kFunctionTable;

using Exports = zyltest::ModuleExports;

TEST_F(Exports, EveryRowHasAFactoryAndADeleterThatAcceptNull) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    EXPECT_NE(Symbol<Factory>("CFI_" + Suffix(row)), nullptr);
    const auto deleter = Symbol<Deleter>("DFI_" + Suffix(row));
    ASSERT_NE(deleter, nullptr);
    deleter(nullptr);
  }
}

TEST_F(Exports, AnyDeleterDeletesAnyObject) {
  delete_pool_(nullptr);
  void* pool = create_pool_();
  zyltest::FakeNode node(pool);
  // Every deleter deletes through the virtual destructor, so the last row's
  // deleter serves objects of every row.
  const auto deleter = Symbol<Deleter>("DFI_" + Suffix(kRows[std::size(kRows) - 1]));
  for (const Row& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    ZYL::FunctionInterface* object = Symbol<Factory>("CFI_" + Suffix(row))(&node);
    ASSERT_NE(object, nullptr);
    deleter(object);
  }
  delete_pool_(pool);
}

TEST_F(Exports, MarkerAnswersOne) {
  const auto marker = Symbol<int (*)()>("TRELLANO_VUXA_INTERNAL_ZYLUtilities");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker(), 1);
  EXPECT_EQ(marker(), 1);
}

// One call of each function that uses no pool data, and how it answers
// wherever it runs: its whole answer text, or how the text begins where it
// depends on the machine or the time.
struct PoolFreeCase {
  const char* function;
  const char* inputs;
  const char* answer;  // null: no answer
  bool exact = true;
  long status = 0;
  bool uses_node = false;  // the node layout: it needs a node to run
};

const PoolFreeCase kPoolFreeCases[] = {
    {"zylEchoParameters", R"({"a":[1]})", R"({"a":[1]})"},
    {"zylParametersAreEquals", R"({"lhs":{"a":1},"rhs":{"a":1}})", "{}"},
    {"zylParametersFilter", R"({"parameter":{"a":1,"b":2},"filter":["a"]})",
     R"({"filteredParameters":{"b":2}})"},
    {"zylParametersExportToString", R"({"a":1})", R"({"string":"{\"a\":1}"})"},
    {"zylParametersImportFromString", R"({"string":"{\"a\":1}"})", R"({"a":1})"},
    {"zylParametersConcat", R"({"p1":[{"a":1}],"p2":[{"b":2}]})",
     R"({"result":[{"a":1},{"b":2}]})"},
    {"zylParametersLength", R"({"array":[{},{}]})", R"({"length":2})"},
    {"zylParametersPop", R"({"array":[{"a":1},{"b":2}]})",
     R"({"param":{"b":2},"result":[{"a":1}]})"},
    {"zylParametersPush", R"({"array":[],"param":{"a":1}})", R"({"result":[{"a":1}]})"},
    {"zylParametersReverse", R"({"array":[{"a":1},{"b":2}]})", R"({"result":[{"b":2},{"a":1}]})"},
    {"zylStringConcat", R"({"string1":"a","string2":"b"})", R"({"concat":"ab"})"},
    {"zylStringContains", R"({"string":"abc","search":"c"})", R"({"contains":true,"index":2})"},
    {"zylStringEndWith", R"({"value":"abc","end":"bc"})", R"({"endWith":true})"},
    {"zylStringSplit", R"({"string":"k=v","delimiter":"="})", R"({"before":"k","after":"v"})"},
    {"zylStringStartWith", R"({"value":"abc","start":"ab"})", R"({"startWith":true})"},
    {"zylApplyForEach", R"({"function":"zylDate","pool":"p","inputs":[]})", R"({"successes":[]})",
     true, 0, true},
    {"zylEmit", R"({"arguments":{"a":1}})", "{}", true, 0, true},
    {"zylStop", "{}", "{}", true, 0, true},
    {"zylDate", "{}", R"({"date":")", false},
    {"zylTime", "{}", R"({"time":")", false},
    {"zylGetHostname", "{}", R"({"hostname":")", false},
    {"zylGetSysname", "{}", R"({"sysname":")", false},
    {"zylGetPid", "{}", R"({"pid":)", false},
    {"zylGetCpuUsage", "{}", R"({"value":)", false},
    {"zylGetMemoryUsage", "{}", R"({"availablePhysicalMemory":)", false},
    // Without its inputs it ends unanswered: no request goes out.
    {"zylHttpGet", "{}", nullptr, true, ZYL::E_FAIL},
    {"zylDisplayOnCout", R"({"textToDisplay":""})", "{}"},
    {"zylSleep", R"({"waitingTime":0})", "{}"},
    {"zylFibonacci", R"({"nbElem":4,"nbRun":1})", R"({"result":[0,1,1,2]})"},
    // No simulation server listens on port 0: the call only waits 0 s.
    {"zylSimul", R"({"simulPort":0})", "{}"},
};

const PoolFreeCase* PoolFreeCaseOf(const Row& row) {
  for (const PoolFreeCase& c : kPoolFreeCases) {
    if (c.function == row.name) return &c;
  }
  return nullptr;
}

void ExpectAnswer(ZYL::FunctionInterface& object, const PoolFreeCase& c) {
  const zyltest::CallResult result = zyltest::Run(object, c.inputs);
  EXPECT_EQ(result.status, c.status);
  if (c.answer == nullptr) {
    EXPECT_FALSE(result.answered());
    return;
  }
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  if (c.exact) {
    EXPECT_EQ(result.text(), c.answer);
  } else {
    EXPECT_EQ(result.text().rfind(c.answer, 0), 0u) << result.text();
  }
}

// A node without pool data under "ZYLUtilities", and no node at all, still get
// a working object from every factory of a function that uses none; only the
// five pool-using functions refuse to run there, with their error answer.
TEST_F(Exports, FunctionsWithoutPoolDataWorkOnANodeWithoutIt) {
  zyltest::FakeNode bare;
  int pool_free = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    const PoolFreeCase* c = PoolFreeCaseOf(row);
    for (ZYL::Node* node : {static_cast<ZYL::Node*>(&bare), static_cast<ZYL::Node*>(nullptr)}) {
      SCOPED_TRACE(node == nullptr ? "no node" : "a node without pool data");
      ZYL::FunctionInterface* object = FactoryOf(row)(node);
      ASSERT_NE(object, nullptr);
      if (c == nullptr) {
        const zyltest::CallResult result = zyltest::Run(*object, "{}");
        EXPECT_EQ(result.status, ZYL::E_FAIL);
        ASSERT_TRUE(result.answered());
        EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kError);
        EXPECT_EQ(result.text(),
                  R"({"errorCode":-3,"error":"the node has no pool data \"ZYLUtilities\""})");
      } else if (node != nullptr || !c->uses_node) {
        ExpectAnswer(*object, *c);
      }
      DeleterOf(row)(object);
    }
    if (c != nullptr) ++pool_free;
  }
  EXPECT_EQ(pool_free, 30) << "a case for every function that uses no pool data";
  EXPECT_TRUE(bare.stopped.load());  // zylStop reached the node it was given
}

// The lines a command writes on standard output.
std::vector<std::string> OutputLines(const std::string& command) {
  std::vector<std::string> lines;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

TEST(ModuleLinks, ThePlatformButNotTheRuntime) {
  std::vector<std::string> needed;
  for (const std::string& line : OutputLines(std::string("readelf -d ") + ZYL_MODULE_PATH)) {
    if (line.find("(NEEDED)") != std::string::npos) needed.push_back(line);
  }
  const auto names = [&](const char* library) {
    return std::count_if(needed.begin(), needed.end(), [&](const std::string& line) {
      return line.find(library) != std::string::npos;
    });
  };
  EXPECT_EQ(names("libZYLPlatform.so"), 1);
  EXPECT_EQ(names("libZYLRuntime"), 0);
  for (const std::string& symbol :
       OutputLines(std::string("nm -DC --undefined-only ") + ZYL_MODULE_PATH)) {
    EXPECT_EQ(symbol.find("zylruntime::"), std::string::npos) << symbol;
  }
}

TEST(ExportList, NothingElseIsExported) {
  std::set<std::string> expected = {"CPD_ZYLUtilities", "DPD_ZYLUtilities",
                                    "TRELLANO_VUXA_INTERNAL_ZYLUtilities"};
  for (const Row& row : kRows) {
    expected.insert("CFI_" + Suffix(row));
    expected.insert("DFI_" + Suffix(row));
  }
  std::set<std::string> exported;
  for (const std::string& line :
       OutputLines(std::string("nm -D --defined-only --format=posix ") + ZYL_MODULE_PATH)) {
    const std::string name = line.substr(0, line.find(' '));
    // The linker's own version node is not an entry point.
    if (name != "VERS_1.0" && !name.empty()) exported.insert(name);
  }
  EXPECT_EQ(exported, expected);
}

}  // namespace
