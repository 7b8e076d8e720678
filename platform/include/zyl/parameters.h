// ZYL::Parameters: a record of uniquely named, typed properties, kept in the
// order in which they were first written, with a JSON text form.
//
// Statuses are `long`: 0 or more is success. Every read that fails returns a
// negative status and leaves its target untouched; every write that fails
// returns a negative status and leaves the record untouched. A null key fails.
//
// Values: bool, int32, uint32, int64, uint64, double (finite only), string
// (valid UTF-8), record, and arrays of any of these, mixed and nested, plus
// null, so that any JSON object can be held. A numeric read succeeds when the
// stored number converts to the asked type exactly (3 reads as int32, uint64 or
// double; 3.5 and 2^40 do not read as int32). Nesting, records and arrays
// together, is limited: an import to kMaxDepth levels, a write to
// kMaxWriteDepth; one that would go deeper fails.
//
// A record is a value: copies are deep and independent. One record may be read
// from several threads at once; writing needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VelUnicodeString.h"

namespace ZYL {

namespace internal {
struct Property;
struct Record;
class NameTable;

// The properties of a record in the order written, found by name through an
// index once there are many. Its operations belong to the implementation;
// only its layout is here.
class Properties {
 public:
  class Iterator;

  Properties() noexcept;
  Properties(const Properties& other);
  Properties(Properties&& other) noexcept;
  Properties& operator=(const Properties& other);
  Properties& operator=(Properties&& other) noexcept;
  ~Properties();

  std::size_t size() const;
  Iterator begin() const;
  Iterator end() const;
  const Property* Find(std::string_view name) const;
  Property* Find(std::string_view name);
  // Adds a property whose name the record does not hold.
  void Append(Property property);
  // True when `name` was there and is gone now.
  bool Remove(std::string_view name);
  void Reserve(std::size_t count);
  // Takes properties whose names are all distinct.
  void Assign(std::vector<Property> properties);

 private:
  void Index();
  void Compact();

  // Removed properties stay as blank slots until they are half of all.
  std::vector<Property> slots_;
  std::unique_ptr<NameTable> index_;
  std::size_t removed_ = 0;
};
}  // namespace internal

class Parameters {
 public:
  // Deepest nesting an imported text may hold: the top-level record is level 1.
  static constexpr int kMaxDepth = 512;
  // The element type name of every array of records.
  static constexpr char kElementType[] = "Parameters";
  // Deepest nesting a write may build. The room above kMaxDepth lets an answer
  // wrap an imported record, and wrap that answer again, without losing it.
  static constexpr int kMaxWriteDepth = kMaxDepth + 64;

  Parameters();
  Parameters(const Parameters& other);
  Parameters(Parameters&& other) noexcept;
  Parameters& operator=(const Parameters& other);
  Parameters& operator=(Parameters&& other) noexcept;
  ~Parameters();

  // A new, empty record.
  Parameters CreateEmptyParameters() const;

  long ReadBool(const char* key, bool& value) const;
  long ReadInt32(const char* key, int& value) const;
  long ReadUint32(const char* key, unsigned int& value) const;
  long ReadInt64(const char* key, std::int64_t& value) const;
  long ReadUint64(const char* key, std::uint64_t& value) const;
  long ReadDouble(const char* key, double& value) const;
  long ReadString(const char* key, VelUnicodeString& value) const;
  long ReadString(const char* key, std::string& value) const;
  // Array reads: on success `value` holds exactly the elements, in order; an
  // empty array reads as an array of any type.
  long ReadStringArray(const char* key, std::vector<VelUnicodeString>& value) const;
  long ReadUint64Array(const char* key, std::vector<std::uint64_t>& value) const;
  long ReadParameters(const char* key, Parameters& value) const;
  // On success `value` owns a new copy of the record.
  long ReadParameters(const char* key, std::unique_ptr<Parameters>& value) const;
  // `type` names the element type and must be kElementType. Only when every
  // element is a record does `value` change: it then holds exactly the
  // elements, in order, its former content dropped.
  long ReadParametersArray(const char* key, const VelUnicodeString& type,
                           std::vector<Parameters>& value) const;
  long ReadParametersArray(const char* key, const VelUnicodeString& type,
                           std::vector<std::unique_ptr<Parameters>>& value) const;

  // Writing an existing name replaces its value in place.
  long WriteBool(const char* key, bool value);
  long WriteInt32(const char* key, int value);
  long WriteUint32(const char* key, unsigned int value);
  long WriteInt64(const char* key, std::int64_t value);
  long WriteUint64(const char* key, std::uint64_t value);
  // Fails for NaN and infinities, which the text form cannot carry.
  long WriteDouble(const char* key, double value);
  long WriteString(const char* key, const VelUnicodeString& value);
  // The same, taking the text over instead of copying it: `value` is left empty.
  long WriteString(const char* key, VelUnicodeString&& value);
  // Narrow text must be valid UTF-8; other text fails, unchanged.
  long WriteString(const char* key, const char* value);
  long WriteString(const char* key, const std::string& value);
  long WriteStringArray(const char* key, const std::vector<VelUnicodeString>& value);
  long WriteUint64Array(const char* key, const std::vector<std::uint64_t>& value);
  long WriteParameters(const char* key, const Parameters& value);
  // `type` must be kElementType; a null element pointer fails.
  long WriteParametersArray(const char* key, const VelUnicodeString& type,
                            const std::vector<Parameters>& value);
  long WriteParametersArray(const char* key, const VelUnicodeString& type,
                            const std::vector<std::unique_ptr<Parameters>>& value);

  // True when the record held the property and it is gone now.
  bool RemoveProperty(const VelUnicodeString& name);

  // The JSON text of the record: properties in record order, doubles in their
  // shortest round-trip form with a '.' or an exponent.
  VelUnicodeString ExportToString() const;
  // True when `text` is a JSON text whose top level is an object; the record
  // then holds exactly its properties. Otherwise false, record unchanged.
  bool ImportFromString(const VelUnicodeString& text);

  // Same names with equal values; order does not matter, numbers compare by
  // value whatever their type.
  bool operator==(const Parameters& other) const;
  bool operator!=(const Parameters& other) const { return !(*this == other); }

  // For hosts and tests: the same text form on plain UTF-8, with a short
  // lowercase reason for a refused text in `error` when it is given.
  std::string ExportToUtf8() const;
  bool ImportFromUtf8(std::string_view text, std::string* error = nullptr);
  bool HasProperty(const char* key) const;
  std::size_t GetPropertyCount() const;

 private:
  friend struct internal::Record;
  // Nested values live in shared immutable trees.
  internal::Properties properties_;
};

struct ParametersHelper {
  // Lines FindDifferences lists before it only counts.
  static constexpr std::size_t kMaxListedDifferences = 100;

  // Appends one line per difference between `lhs` and `rhs` to `differences`,
  // each naming the property by its JSON Pointer after `path`, for instance
  // "/config/retries: 3 != 4" or "/name: missing on the right", in a
  // deterministic order. Past kMaxListedDifferences lines, one last line
  // counts the others: "… and 7 more differences". True when the records
  // are equal.
  static bool FindDifferences(const VelUnicodeString& path, const Parameters& lhs,
                              const Parameters& rhs, std::vector<VelUnicodeString>& differences);
};

}  // namespace ZYL
