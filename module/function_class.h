// The declaration shared by every function class that holds no fields.
#pragma once

#include "ZYLCommandBinder.h"

// Declares `Class`, in the namespace where it stands: a final function class
// with no fields whose only operation is OnCall.
#define ZYL_FUNCTION_CLASS(Class)                                                   \
  class Class final : public ::ZYL::FunctionInterface {                             \
   public:                                                                          \
    long OnCall(const ::ZYL::Parameters& inputs, ::ZYL::Channel& channel) override; \
  }
