// A module whose CPD_ or a factory throws while a node is made: the node is
// not added, its error names the export and what it threw, and what the
// module had made for it is deleted again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module/function_table.h"
#include "support/network_test_support.h"
#include "zylruntime/function_names.h"

namespace {

class ModuleFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The network's own load of the module is the same library: this handle
    // reads its count.
    handle_ = dlopen(ZYL_THROWING_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    live_ = reinterpret_cast<int (*)()>(dlsym(handle_, "LiveObjects_ZYLUtilities"));
    ASSERT_NE(live_, nullptr);
    std::string error;
    network_ =
        zylruntime::Network::Create(ZYL_THROWING_MODULE_PATH, "ZYLUtilities",
                                    zylruntime::FunctionNames(zylmodule::kFunctionTable), &error);
    ASSERT_NE(network_, nullptr) << error;
  }
  void TearDown() override {
    unsetenv("ZYL_THROWING_EXPORT");
    network_.reset();
    if (handle_) dlclose(handle_);
  }

  void* handle_ = nullptr;
  int (*live_)() = nullptr;
  std::unique_ptr<zylruntime::Network> network_;
};

TEST_F(ModuleFailures, AThrowingExportFailsItsNodeOnlyAndLeavesNothingMade) {
  const std::string first = "CFI_ZYLUtilities_zylEchoParameters2";
  const std::string last = "CFI_ZYLUtilities_zylSimul1";
  for (const std::string& throwing :
       {std::string("CPD_ZYLUtilities"), first, std::string("CFI_ZYLUtilities_zylDate1"), last}) {
    SCOPED_TRACE(throwing);
    setenv("ZYL_THROWING_EXPORT", throwing.c_str(), 1);
    std::string error;
    EXPECT_FALSE(network_->AddNode("w-1", "w", &error));
    EXPECT_EQ(error, "node \"w-1\": " + throwing + " failed: std::bad_alloc");
    EXPECT_EQ(live_(), 0);
    EXPECT_EQ(network_->NodeStatus("w-1"), OZ::kNodeUnknown);
  }
  // Nothing of the failed nodes stays behind: the name is free, and a node
  // made without a failure answers.
  unsetenv("ZYL_THROWING_EXPORT");
  std::string error;
  ASSERT_TRUE(network_->AddNode("w-1", "w", &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(live_(), static_cast<int>(zylmodule::kFunctionCount) + 1);
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  EXPECT_EQ(network_->Invoke("w-1", "zylDate", 1, zylnettest::Record("{}"), sink), 0);
  network_->Shutdown();
  EXPECT_EQ(live_(), 0);
}

}  // namespace
