// The module as a host loads it: dlopen, and its exports by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ZYLCommandBinder.h"
#include "module/function_table.h"

namespace zyltest {

using Factory = ZYL::FunctionInterface* (*)(ZYL::Node*);
using Deleter = void (*)(ZYL::FunctionInterface*);

// "ZYLUtilities_<name><version>", the part of a row's export names after
// "CFI_" or "DFI_".
inline std::string Suffix(const zylmodule::FunctionRow& row) {
  return std::string(zylmodule::kModuleName) + "_" + std::string(row.name) +
         std::to_string(row.version);
}

// Opens the module before each test and closes it afterwards, so a pointer obtained through Symbol
// must not be used once TearDown has run.
class ModuleExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves all function references here, so a missing one fails the load with
    // dlerror's text rather than a later call.
    handle_ = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_pool_ = Symbol<void* (*)()>("CPD_ZYLUtilities");
    delete_pool_ = Symbol<void (*)(void*)>("DPD_ZYLUtilities");
    ASSERT_NE(create_pool_, nullptr);
    ASSERT_NE(delete_pool_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when handle_ may still be null.
    if (handle_) dlclose(handle_);
  }
  template <class T>
  T Symbol(const std::string& name) {
    // Null if the module has no such export. The cast checks nothing: T must be the export's real
    // type.
    return reinterpret_cast<T>(dlsym(handle_, name.c_str()));
  }
  Factory FactoryOf(const zylmodule::FunctionRow& row) {
    return Symbol<Factory>("CFI_" + Suffix(row));
  }
  Deleter DeleterOf(const zylmodule::FunctionRow& row) {
    return Symbol<Deleter>("DFI_" + Suffix(row));
  }

  void* handle_ = nullptr;
  void* (*create_pool_)() = nullptr;
  void (*delete_pool_)(void*) = nullptr;
};

}  // namespace zyltest
