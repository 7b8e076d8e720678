// The declarations shared by the function classes: each is final, has the one
// operation OnCall, and holds only the fields of its layout (none, the node,
// the pool data, or both), borrowed from its factory and never changed.
#pragma once

#include "ZYLCommandBinder.h"

class UtilitiesPoolData;

// Declares `Class`, in the namespace where it stands, with no fields.
#define ZYL_FUNCTION_CLASS(Class)                                                   \
  class Class final : public ::ZYL::FunctionInterface {                             \
   public:                                                                          \
    long OnCall(const ::ZYL::Parameters& inputs, ::ZYL::Channel& channel) override; \
  }

// Declares `Class` holding the node its factory was given, as `node_`.
#define ZYL_NODE_FUNCTION_CLASS(Class)                                              \
  class Class final : public ::ZYL::FunctionInterface {                             \
   public:                                                                          \
    explicit Class(::ZYL::Node* node) : node_(node) {}                              \
    long OnCall(const ::ZYL::Parameters& inputs, ::ZYL::Channel& channel) override; \
                                                                                    \
   private:                                                                         \
    ::ZYL::Node* const node_;                                                       \
  }

// Declares `Class` holding its node's pool data, as `pool_`.
#define ZYL_POOL_FUNCTION_CLASS(Class)                                              \
  class Class final : public ::ZYL::FunctionInterface {                             \
   public:                                                                          \
    explicit Class(::UtilitiesPoolData* pool) : pool_(pool) {}                      \
    long OnCall(const ::ZYL::Parameters& inputs, ::ZYL::Channel& channel) override; \
                                                                                    \
   private:                                                                         \
    ::UtilitiesPoolData* const pool_;                                               \
  }
