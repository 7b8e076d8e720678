// The module's exports, driven by the function table: every row has its
// factory and deleter, and nothing else is exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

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

TEST(ExportList, NothingElseIsExported) {
  std::set<std::string> expected = {"CPD_ZYLUtilities", "DPD_ZYLUtilities",
                                    "TRELLANO_VUXA_INTERNAL_ZYLUtilities"};
  for (const Row& row : kRows) {
    expected.insert("CFI_" + Suffix(row));
    expected.insert("DFI_" + Suffix(row));
  }
  const std::string command = std::string("nm -D --defined-only --format=posix ") + ZYL_MODULE_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string name(line);
    name = name.substr(0, name.find(' '));
    // The linker's own version node is not an entry point.
    if (name != "VERS_1.0" && !name.empty()) exported.insert(name);
  }
  EXPECT_EQ(exported, expected);
}

}  // namespace
