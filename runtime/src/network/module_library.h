// A loaded function module and its exports.
#pragma once

#include <memory>
#include <string>

namespace ZYL {
class FunctionInterface;
class Node;
}  // namespace ZYL

namespace zylruntime {

class ModuleLibrary {
 public:
  using Factory = ZYL::FunctionInterface* (*)(ZYL::Node*);
  using Deleter = void (*)(ZYL::FunctionInterface*);
  using PoolDataFactory = void* (*)();
  using PoolDataDeleter = void (*)(void*);

  // Null, with `error` set, when the library or its pool-data pair is missing.
  static std::unique_ptr<ModuleLibrary> Open(const std::string& path, const std::string& name,
                                             std::string* error);
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;
  ~ModuleLibrary();

  const std::string& name() const { return name_; }
  PoolDataFactory create_pool_data() const { return create_pool_data_; }
  PoolDataDeleter delete_pool_data() const { return delete_pool_data_; }
  // The factory and deleter of `function` in `version`; false when missing.
  bool FindFunction(const std::string& function, int version, Factory* factory,
                    Deleter* deleter) const;

 private:
  ModuleLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* Symbol(const std::string& symbol) const;

  void* const handle_;
  const std::string name_;
  PoolDataFactory create_pool_data_ = nullptr;
  PoolDataDeleter delete_pool_data_ = nullptr;
};

}  // namespace zylruntime
