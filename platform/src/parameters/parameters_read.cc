// Typed reads: each succeeds only when the stored value has the asked shape,
// and leaves its target untouched otherwise.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parameters/json_reader.h"
#include "parameters/numbers.h"
#include "parameters/value.h"
#include "strings/vel_unicode_string_access.h"
#include "zyl/parameters.h"

namespace ZYL {

namespace {

using internal::Composite;
using internal::kFailed;
using internal::Kind;
using internal::NodeCursor;
using internal::Properties;
using internal::ValueRef;
using internal::Word;

// Turns stored values into the caller's types, returning 0 on success and kFailed otherwise.
// Scalars and strings go through Lookup, which gives a view of the stored value; numbers then pass
// through one exact conversion. Arrays and nested records go through LookupComposite, which also
// checks the kind, and array elements gather in a local vector before the caller's is replaced. In
// both look-ups a null key fails just as an absent name does.
std::optional<ValueRef> Lookup(const Properties& properties, const char* key) {
  if (!key) return std::nullopt;
  const internal::Property* found = properties.Find(key);
  if (!found) return std::nullopt;
  return internal::ViewOf(found->value);
}

// The stored kind need not match T, only the value must fit exactly: a stored 3.0 reads as the int
// 3, while 3.5, or 3000000000 asked for as an int, fails. Integers asked for as a double fail once
// rounding would change them, as 2^53 + 1 does.
template <class T>
long ReadNumber(const Properties& properties, const char* key, T& value) {
  std::optional<ValueRef> found = Lookup(properties, key);
  if (!found) return kFailed;
  std::optional<internal::Number> number = internal::NumberOf(*found);
  if (!number || !internal::ConvertExactly(*number, value)) return kFailed;
  return 0;
}

// The nested record or array stored under `key` when it has kind `kind`.
const Composite* LookupComposite(const Properties& properties, const char* key, Kind kind) {
  if (!key) return nullptr;
  const internal::Property* found = properties.Find(key);
  if (!found) return nullptr;
  // A property holding a scalar or string gives null here, so KindOf runs only on a real node.
  const auto* composite = std::get_if<Composite>(&found->value);
  if (!composite || internal::KindOf(composite->node) != kind) return nullptr;
  return composite;
}

// Converts every element of the array under `key` with `convert`, which
// returns false for an element of the wrong shape; `value` changes only when
// all of them convert.
template <class Element, class Convert>
long ReadArray(const Properties& properties, const char* key, std::vector<Element>& value,
               Convert convert) {
  const Composite* array = LookupComposite(properties, key, Kind::kArray);
  if (!array) return kFailed;
  std::vector<Element> elements;
  elements.reserve(internal::CountOf(array->node));
  for (NodeCursor cursor(array->node, false); !cursor.Done();) {
    const Word* node = cursor.Next().value;
    // One bad element drops everything gathered so far: reading [1, "a"] as integers fails and the
    // caller keeps its old vector.
    if (!convert(*array, node, elements)) return kFailed;
  }
  // The old contents are replaced, not added to, so an empty array succeeds and leaves the vector
  // empty.
  value = std::move(elements);
  return 0;
}

bool IsParametersType(const VelUnicodeString& type) {
  return type.Utf8() == Parameters::kElementType;
}

// The node is only a pointer into a tree, so the composite holding that tree has to come with it;
// for an array element that is the array's composite.
Parameters RecordFrom(const Composite& owner, const Word* node) {
  Parameters record;
  internal::Record::Of(record) = internal::PropertiesOf(owner.tree, node);
  return record;
}

// The type name is checked before the key is looked up, so a wrong type fails even for an empty
// array. `make` decides the form in which each record is stored.
template <class Element, class Make>
long ReadRecords(const Properties& properties, const char* key, const VelUnicodeString& type,
                 std::vector<Element>& value, Make make) {
  if (!IsParametersType(type)) return kFailed;
  return ReadArray(properties, key, value,
                   [&](const Composite& owner, const Word* node, std::vector<Element>& out) {
                     if (internal::KindOf(node) != Kind::kRecord) return false;
                     out.push_back(make(RecordFrom(owner, node)));
                     return true;
                   });
}

}  // namespace

long Parameters::ReadBool(const char* key, bool& value) const {
  std::optional<ValueRef> found = Lookup(properties_, key);
  // No conversion from numbers: a stored 1 is not read as true.
  if (!found || found->kind != Kind::kBool) return kFailed;
  value = found->boolean;
  return 0;
}

long Parameters::ReadInt32(const char* key, int& value) const {
  return ReadNumber(properties_, key, value);
}

long Parameters::ReadUint32(const char* key, unsigned int& value) const {
  return ReadNumber(properties_, key, value);
}

long Parameters::ReadInt64(const char* key, std::int64_t& value) const {
  return ReadNumber(properties_, key, value);
}

long Parameters::ReadUint64(const char* key, std::uint64_t& value) const {
  return ReadNumber(properties_, key, value);
}

long Parameters::ReadDouble(const char* key, double& value) const {
  return ReadNumber(properties_, key, value);
}

long Parameters::ReadString(const char* key, VelUnicodeString& value) const {
  std::optional<ValueRef> found = Lookup(properties_, key);
  if (!found || found->kind != Kind::kString) return kFailed;
  std::string bytes;
  // The reserve must precede the assign, which then fills the larger buffer without reallocating:
  // 5000 bytes of text get room for at least 5064. Moving the string on hands over that buffer
  // with its spare room.
  if (found->text.size() >= internal::kPaddedFrom) {
    bytes.reserve(found->text.size() + internal::kReadPadding);
  }
  bytes.assign(found->text);
  value = VelUnicodeStringAccess::AdoptValidUtf8(std::move(bytes));
  return 0;
}

long Parameters::ReadString(const char* key, std::string& value) const {
  std::optional<ValueRef> found = Lookup(properties_, key);
  if (!found || found->kind != Kind::kString) return kFailed;
  // The found text is only a view of the record's bytes, so they are copied into the caller's
  // string, without the spare room the other overload keeps.
  value.assign(found->text);
  return 0;
}

long Parameters::ReadStringArray(const char* key, std::vector<VelUnicodeString>& value) const {
  return ReadArray(properties_, key, value,
                   [](const Composite&, const Word* node, std::vector<VelUnicodeString>& out) {
                     // Elements are not turned into text: a number or null among the strings fails
                     // the whole read.
                     if (internal::KindOf(node) != Kind::kString) return false;
                     out.push_back(VelUnicodeStringAccess::AdoptValidUtf8(
                         std::string(internal::StringOf(node))));
                     return true;
                   });
}

long Parameters::ReadUint64Array(const char* key, std::vector<std::uint64_t>& value) const {
  return ReadArray(properties_, key, value,
                   [](const Composite&, const Word* node, std::vector<std::uint64_t>& out) {
                     // Elements follow the same rule as single numbers, so [1, 2.0] reads as 1 and
                     // 2, while [-1] fails.
                     std::optional<internal::Number> number =
                         internal::NumberOf(internal::ViewOf(node));
                     // Left unset on purpose: it is read only after ConvertExactly has returned
                     // true, which means it has been written.
                     std::uint64_t element;
                     if (!number || !internal::ConvertExactly(*number, element)) {
                       return false;
                     }
                     out.push_back(element);
                     return true;
                   });
}

long Parameters::ReadParameters(const char* key, Parameters& value) const {
  const Composite* record = LookupComposite(properties_, key, Kind::kRecord);
  if (!record) return kFailed;
  // Here the composite's own node is the record wanted, so it serves as both owner and node.
  value = RecordFrom(*record, record->node);
  return 0;
}

long Parameters::ReadParameters(const char* key, std::unique_ptr<Parameters>& value) const {
  const Composite* record = LookupComposite(properties_, key, Kind::kRecord);
  if (!record) return kFailed;
  // Success puts a newly allocated record in place of whatever the pointer held; on failure the
  // pointer keeps its old object.
  value = std::make_unique<Parameters>(RecordFrom(*record, record->node));
  return 0;
}

long Parameters::ReadParametersArray(const char* key, const VelUnicodeString& type,
                                     std::vector<Parameters>& value) const {
  return ReadRecords(properties_, key, type, value, [](Parameters record) { return record; });
}

long Parameters::ReadParametersArray(const char* key, const VelUnicodeString& type,
                                     std::vector<std::unique_ptr<Parameters>>& value) const {
  // Each element gets its own allocation, so a successful read leaves no null pointers in the
  // vector.
  return ReadRecords(properties_, key, type, value, [](Parameters record) {
    return std::make_unique<Parameters>(std::move(record));
  });
}

}  // namespace ZYL
