// Equality of values and records: numbers by mathematical value whatever
// their kind, records by names and values whatever their order.
#pragma once

#include "parameters/members.h"

namespace ZYL::internal {

bool ValuesEqual(const ValueRef& lhs, const ValueRef& rhs);
bool RecordsEqual(const Members& lhs, const Members& rhs);

}  // namespace ZYL::internal
