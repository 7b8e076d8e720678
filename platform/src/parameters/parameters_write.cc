// Typed writes: a new name goes last, an existing one keeps its place. Nested
// values are frozen into a tree here, so a record never shares mutable state.
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "parameters/value.h"
#include "strings/vel_unicode_string_access.h"
#include "zyl/parameters.h"

namespace ZYL {

namespace {

using internal::Composite;
using internal::kFailed;
using internal::Kind;
using internal::Properties;
using internal::TreeBuilder;
using internal::Value;

// Enough for the usual small record without regrowing.
constexpr std::size_t kFirstCapacity = 8;

// Pure ASCII text passes on the byte loop alone; the first byte of 0x80 or above hands the whole
// text to simdjson. The cast matters where char is signed, since such a byte would compare as
// negative.
bool IsValidUtf8(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return simdjson::validate_utf8(text.data(), text.size());
    }
  }
  return true;
}

// Stores `value` under `key`; `height` is the levels the value itself spans.
long Put(Properties& properties, const char* key, Value value, int height) {
  // Both tests come before any change, so a failed write leaves an existing value as it was. The 1
  // counts this record itself: an array of scalars has height 1 and needs 2 levels.
  if (!key || 1 + height > Parameters::kMaxWriteDepth) return kFailed;
  std::string_view name(key);
  // A name that is found equals one already stored, so it skips the UTF-8 check, and its slot and
  // index entry stay put.
  if (internal::Property* property = properties.Find(name)) {
    property->value = std::move(value);
    return 0;
  }
  if (!IsValidUtf8(name)) return kFailed;
  if (properties.size() == 0) properties.Reserve(kFirstCapacity);
  properties.Append({std::string(name), std::move(value)});
  return 0;
}

Value Frozen(TreeBuilder& builder) {
  internal::TreeRef tree = builder.Finish();
  // The root must be read before the move, which leaves `tree` null. It stays valid afterwards
  // because moving a TreeRef hands over the block without moving its words.
  const internal::Word* root = tree.root();
  return Composite{std::move(tree), root};
}

// `words` sizes the elements and the 2 added are the array's header; a low figure only costs a
// regrow. `add` appends one element and returns its height, 0 for a scalar.
template <class Element, class Add>
long PutArray(Properties& properties, const char* key, const std::vector<Element>& elements,
              std::size_t words, Add add) {
  if (!key) return kFailed;
  TreeBuilder builder(words + 2);
  std::size_t header = builder.BeginComposite();
  int below = 0;
  for (const Element& element : elements) {
    below = std::max(below, add(builder, element));
  }
  // The header is found again by offset, since the block may have moved while elements were added.
  // An array of records of height 1 gets height 2; an empty array gets height 1 and count 0.
  builder.EndComposite(header, Kind::kArray, elements.size(), below + 1);
  return Put(properties, key, Frozen(builder), below + 1);
}

const Properties& PropertiesOf(const Parameters& record) { return internal::Record::Of(record); }
const Properties& PropertiesOf(const std::unique_ptr<Parameters>& record) {
  return internal::Record::Of(*record);
}

// Runs over the records twice: first to reject null pointers and add up the sizes, then to write.
// A null anywhere therefore fails the call before a tree is begun.
template <class Element>
long PutRecords(Properties& properties, const char* key, const VelUnicodeString& type,
                const std::vector<Element>& records) {
  if (type.Utf8() != Parameters::kElementType) return kFailed;
  std::size_t words = 0;
  for (const Element& record : records) {
    if constexpr (!std::is_same_v<Element, Parameters>) {
      if (!record) return kFailed;
    }
    words += internal::RecordWords(PropertiesOf(record));
  }
  return PutArray(properties, key, records, words, [](TreeBuilder& builder, const Element& record) {
    internal::AddRecord(builder, PropertiesOf(record));
    return internal::HeightOf(PropertiesOf(record));
  });
}

}  // namespace

long Parameters::WriteBool(const char* key, bool value) { return Put(properties_, key, value, 0); }

long Parameters::WriteInt32(const char* key, int value) {
  return Put(properties_, key, std::int32_t{value}, 0);
}

long Parameters::WriteUint32(const char* key, unsigned int value) {
  return Put(properties_, key, std::uint32_t{value}, 0);
}

long Parameters::WriteInt64(const char* key, std::int64_t value) {
  return Put(properties_, key, value, 0);
}

long Parameters::WriteUint64(const char* key, std::uint64_t value) {
  return Put(properties_, key, value, 0);
}

long Parameters::WriteDouble(const char* key, double value) {
  // NaN and the infinities are refused, as JSON has no number for them.
  if (!std::isfinite(value)) return kFailed;
  return Put(properties_, key, value, 0);
}

long Parameters::WriteString(const char* key, const VelUnicodeString& value) {
  return Put(properties_, key, value.Utf8(), 0);
}

// The bytes are taken before Put runs, so the caller's string may be given up even if the write
// then fails.
long Parameters::WriteString(const char* key, VelUnicodeString&& value) {
  return Put(properties_, key, VelUnicodeStringAccess::TakeBytes(std::move(value)), 0);
}

long Parameters::WriteString(const char* key, const char* value) {
  if (!value) return kFailed;
  std::string_view text(value);
  if (!IsValidUtf8(text)) return kFailed;
  return Put(properties_, key, std::string(text), 0);
}

long Parameters::WriteString(const char* key, const std::string& value) {
  if (!IsValidUtf8(value)) return kFailed;
  return Put(properties_, key, value, 0);
}

long Parameters::WriteStringArray(const char* key, const std::vector<VelUnicodeString>& value) {
  std::size_t words = 0;
  for (const VelUnicodeString& text : value) {
    // One header word plus the bytes rounded up to whole words: 9 bytes take 3 words.
    words += internal::StringWords(text.Utf8().size());
  }
  return PutArray(properties_, key, value, words,
                  [](TreeBuilder& builder, const VelUnicodeString& text) {
                    builder.AddString(text.Utf8());
                    return 0;
                  });
}

long Parameters::WriteUint64Array(const char* key, const std::vector<std::uint64_t>& value) {
  // Two words each is the worst case, for numbers above kNarrowMax; smaller ones take one. With
  // 100 small numbers 102 of 202 words are used, and Finish keeps that slack.
  return PutArray(properties_, key, value, 2 * value.size(),
                  [](TreeBuilder& builder, std::uint64_t number) {
                    builder.AddUnsigned(Kind::kUint64, number);
                    return 0;
                  });
}

long Parameters::WriteParameters(const char* key, const Parameters& value) {
  if (!key) return kFailed;
  TreeBuilder builder(internal::RecordWords(value.properties_));
  // The record is written out in full before Put changes properties_, so writing a record into
  // itself stores its state from before the call.
  internal::AddRecord(builder, value.properties_);
  return Put(properties_, key, Frozen(builder), internal::HeightOf(value.properties_));
}

long Parameters::WriteParametersArray(const char* key, const VelUnicodeString& type,
                                      const std::vector<Parameters>& value) {
  return PutRecords(properties_, key, type, value);
}

long Parameters::WriteParametersArray(const char* key, const VelUnicodeString& type,
                                      const std::vector<std::unique_ptr<Parameters>>& value) {
  return PutRecords(properties_, key, type, value);
}

}  // namespace ZYL
