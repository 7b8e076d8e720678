// Any bytes given to the record importer: refused or accepted, never a crash;
// a refusal says where the fault is, and what is accepted the byte-at-a-time
// scan that places faults finds none in; what is accepted exports to a text
// that imports back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/src/parameters/json_errors.h"
#include "zyl/parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZYL::Parameters record;
  std::string error;
  if (!record.ImportFromUtf8(text, &error)) {
    // The scan that places a fault must find one wherever the parser did.
    if (error.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (!ZYL::internal::DescribeRefusal(text, ZYL::Parameters::kMaxDepth).empty()) std::abort();
  ZYL::Parameters again;
  if (!again.ImportFromUtf8(record.ExportToUtf8()) || !(again == record)) std::abort();
  if (again.ExportToUtf8() != record.ExportToUtf8()) std::abort();
  return 0;
}
