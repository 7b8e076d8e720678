// A record's properties summarised for hosts.
#include "zylplatform/record_properties.h"

#include "parameters/json_writer.h"
#include "parameters/value.h"

namespace zylplatform {

namespace {

// Both enumerations list the kinds in the same order.
constexpr bool SameKind(ValueKind kind, ZYL::internal::Kind internal) {
  return static_cast<int>(kind) == static_cast<int>(internal);
}
// SummariseProperties casts one enumeration to the other by number, so a kind inserted before
// kDouble in only one of them must stop the build here.
static_assert(SameKind(ValueKind::kNull, ZYL::internal::Kind::kNull) &&
              SameKind(ValueKind::kDouble, ZYL::internal::Kind::kDouble) &&
              SameKind(ValueKind::kString, ZYL::internal::Kind::kString) &&
              SameKind(ValueKind::kRecord, ZYL::internal::Kind::kRecord));

}  // namespace

// Gives one summary for each property of the record itself; nested records and arrays are not
// opened.
std::vector<PropertySummary> SummariseProperties(const ZYL::Parameters& record) {
  std::vector<PropertySummary> summaries;
  for (const ZYL::internal::Property& property : ZYL::internal::Record::Of(record)) {
    const ZYL::internal::ValueRef value = ZYL::internal::ViewOf(property.value);
    PropertySummary summary{property.name, static_cast<ValueKind>(value.kind), {}};
    // Strings, arrays and records keep an empty text, so a host has to look at the kind to tell an
    // empty string from a nested value.
    if (summary.kind != ValueKind::kString && summary.kind != ValueKind::kArray &&
        summary.kind != ValueKind::kRecord) {
      summary.text = ZYL::internal::ValueText(value);
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace zylplatform
