// Life cycle of a record and the questions about its names.
#include "zyl/parameters.h"

#include <string_view>

#include "parameters/value.h"

namespace ZYL {

// Answers questions about a record's names by passing each one to its property list, and leaves
// copying, moving and destruction to the members' own operations.
Parameters::Parameters() = default;
Parameters::Parameters(const Parameters& other) = default;
Parameters::Parameters(Parameters&& other) noexcept = default;
Parameters& Parameters::operator=(const Parameters& other) = default;
Parameters& Parameters::operator=(Parameters&& other) noexcept = default;
Parameters::~Parameters() = default;

Parameters Parameters::CreateEmptyParameters() const { return Parameters(); }

bool Parameters::RemoveProperty(const VelUnicodeString& name) {
  return properties_.Remove(name.Utf8());
}

// The null test comes first, so a null key counts as an absent name and never reaches Find.
bool Parameters::HasProperty(const char* key) const { return key && properties_.Find(key); }

std::size_t Parameters::GetPropertyCount() const { return properties_.size(); }

}  // namespace ZYL
