// Records nested to a chosen depth, for the limits on nesting.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ZYLCommandBinder.h"

namespace zyltest {

// A chain of records `levels` deep, the top one included, built by writes:
// {"c":{"c":…{"leaf":levels}}}. A write that fails fails the test.
inline ZYL::Parameters Chain(int levels) {
  ZYL::Parameters record;
  record.WriteInt32("leaf", levels);
  for (int level = 1; level < levels; ++level) {
    ZYL::Parameters outer;
    if (outer.WriteParameters("c", record) < 0) {
      ADD_FAILURE() << "a chain of " << levels << " levels stops at " << level;
      break;
    }
    record = std::move(outer);
  }
  return record;
}

}  // namespace zyltest
