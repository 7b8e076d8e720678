// The JSON text of records and values: no whitespace, members in record order,
// doubles in their shortest round-trip form.
#pragma once

#include <string>

#include "parameters/value.h"

namespace ZYL::internal {

std::string RecordText(const Properties& properties);
std::string ValueText(const ValueRef& value);

}  // namespace ZYL::internal
