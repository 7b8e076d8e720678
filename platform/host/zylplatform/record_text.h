// For hosts: a record's text written out as it is made, so that a large
// record never has its whole text in memory beside it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "zyl/parameters.h"

namespace zylplatform {

// Takes a piece of text; false refuses it, and every piece after it.
using TextPieces = std::function<bool(std::string_view)>;

// About the size of each piece WriteRecordText passes on.
inline constexpr std::size_t kRecordTextPieceBytes = 256 * 1024;

// The text ExportToUtf8 makes, passed to `write` in pieces of about
// kRecordTextPieceBytes; false when `write` refused a piece (the rest is
// then not passed on).
bool WriteRecordText(const ZYL::Parameters& record, const TextPieces& write);

}  // namespace zylplatform
