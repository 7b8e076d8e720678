// For hosts: the names and kinds of a record's properties, in record order,
// so that a host can check a call's inputs against what a function reads.
#pragma once

#include <string>
#include <vector>

#include "zyl/parameters.h"

namespace zylplatform {

enum class ValueKind {
  kNull,
  kBool,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kDouble,
  kString,
  kArray,
  kRecord
};

struct PropertySummary {
  std::string name;
  ValueKind kind = ValueKind::kNull;
  std::string text;  // the value's JSON text for null, bools and numbers; else empty
};

std::vector<PropertySummary> SummariseProperties(const ZYL::Parameters& record);

}  // namespace zylplatform
