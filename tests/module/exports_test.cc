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

#include "module/function_table.h"
#include "recording_channel.h"
#include "zyl/function_interface.h"

namespace {

using Row = zylmodule::FunctionRow;
constexpr auto& kRows = zylmodule::kFunctionTable;

std::string Suffix(const Row& row) {
  return std::string(zylmodule::kModuleName) + "_" + std::string(row.name) +
         std::to_string(row.version);
}

using Factory = ZYL::FunctionInterface* (*)(ZYL::Node*);
using Deleter = void (*)(ZYL::FunctionInterface*);

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  template <class T>
  T Symbol(const std::string& name) {
    return reinterpret_cast<T>(dlsym(handle_, name.c_str()));
  }
  void* handle_ = nullptr;
};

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
  const auto create_pool = Symbol<void* (*)()>("CPD_ZYLUtilities");
  const auto delete_pool = Symbol<void (*)(void*)>("DPD_ZYLUtilities");
  ASSERT_NE(create_pool, nullptr);
  ASSERT_NE(delete_pool, nullptr);
  delete_pool(nullptr);
  void* pool = create_pool();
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
  delete_pool(pool);
}

TEST_F(Exports, MarkerAnswersOne) {
  const auto marker = Symbol<int (*)()>("TRELLANO_VUXA_INTERNAL_ZYLUtilities");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker(), 1);
  EXPECT_EQ(marker(), 1);
}

TEST_F(Exports, ANodeWithoutPoolDataGetsNullObjects) {
  zyltest::FakeNode bare;  // as when CPD_ZYLUtilities could not make one
  for (const Row& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    EXPECT_EQ(Symbol<Factory>("CFI_" + Suffix(row))(&bare), nullptr);
    EXPECT_EQ(Symbol<Factory>("CFI_" + Suffix(row))(nullptr), nullptr);
  }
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
