// Life cycle of a record and the questions about its names.
#include "zyl/parameters.h"

#include <string_view>

#include "parameters/value.h"

namespace ZYL {

Parameters::Parameters() = default;
Parameters::Parameters(const Parameters& other) = default;
Parameters::Parameters(Parameters&& other) noexcept = default;
Parameters& Parameters::operator=(const Parameters& other) = default;
Parameters& Parameters::operator=(Parameters&& other) noexcept = default;
Parameters::~Parameters() = default;

Parameters Parameters::CreateEmptyParameters() const { return Parameters(); }

bool Parameters::RemoveProperty(const VelUnicodeString& name) {
  const internal::Property* found = internal::Find(properties_, name.Utf8());
  if (!found) return false;
  properties_.erase(properties_.begin() + (found - properties_.data()));
  return true;
}

bool Parameters::HasProperty(const char* key) const {
  return key && internal::Find(properties_, key);
}

std::size_t Parameters::GetPropertyCount() const { return properties_.size(); }

}  // namespace ZYL
