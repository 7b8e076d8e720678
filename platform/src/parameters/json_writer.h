// The JSON text of records and values: no whitespace, members in record order,
// doubles in their shortest round-trip form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "parameters/value.h"

namespace ZYL::internal {

std::string RecordText(const Properties& properties);
// Takes a piece of text; false refuses it, and every piece after it.
using TextPieces = std::function<bool(std::string_view)>;
// The same text as RecordText, passed to `write` in pieces of about
// `piece_bytes` as it is made; false when `write` refused a piece.
bool WriteRecordText(const Properties& properties, std::size_t piece_bytes,
                     const TextPieces& write);
std::string ValueText(const ValueRef& value);

}  // namespace ZYL::internal
