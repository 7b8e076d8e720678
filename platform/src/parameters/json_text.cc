// The record's text form, as VelUnicodeString and as plain UTF-8.
#include "parameters/json_writer.h"
#include "strings/vel_unicode_string_access.h"
#include "zyl/parameters.h"

namespace ZYL {

VelUnicodeString Parameters::ExportToString() const {
  return VelUnicodeStringAccess::AdoptValidUtf8(internal::RecordText(properties_));
}

std::string Parameters::ExportToUtf8() const { return internal::RecordText(properties_); }

}  // namespace ZYL
