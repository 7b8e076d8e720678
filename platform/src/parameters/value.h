// Property values at the top of a record, and one read-only view over both
// those and the nodes of frozen trees, so that every walk is written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "parameters/tree.h"
#include "zyl/parameters.h"

namespace ZYL::internal {

// The status of every read or write that fails.
inline constexpr long kFailed = -1;

// A nested record or array: a node inside a shared tree.
struct Composite {
  TreeRef tree;
  const Word* node;
};

// Alternatives in the order of Kind, so that index() is the kind; the last
// one, Composite, stands for both kArray and kRecord.
using Value = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, std::int64_t,
                           std::uint64_t, double, std::string, Composite>;

template <Kind kind, class T>
inline constexpr bool kHoldsAt =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), Value>, T>;
static_assert(kHoldsAt<Kind::kNull, std::monostate>);
static_assert(kHoldsAt<Kind::kBool, bool>);
static_assert(kHoldsAt<Kind::kInt32, std::int32_t>);
static_assert(kHoldsAt<Kind::kUint32, std::uint32_t>);
static_assert(kHoldsAt<Kind::kInt64, std::int64_t>);
static_assert(kHoldsAt<Kind::kUint64, std::uint64_t>);
static_assert(kHoldsAt<Kind::kDouble, double>);
static_assert(kHoldsAt<Kind::kString, std::string>);
static_assert(kHoldsAt<Kind::kArray, Composite>);
static_assert(std::variant_size_v<Value> == static_cast<std::size_t>(Kind::kRecord));

struct Property {
  std::string name;
  Value value;
  bool removed = false;  // a blank slot, skipped by every walk
};

class Properties::Iterator {
 public:
  Iterator(const Property* at, const Property* end) : at_(at), end_(end) { Skip(); }
  const Property& operator*() const { return *at_; }
  const Property* operator->() const { return at_; }
  Iterator& operator++() {
    ++at_;
    Skip();
    return *this;
  }
  bool operator==(const Iterator& other) const { return at_ == other.at_; }
  bool operator!=(const Iterator& other) const { return at_ != other.at_; }

 private:
  void Skip() {
    while (at_ != end_ && at_->removed) ++at_;
  }
  const Property* at_;
  const Property* end_;
};

inline std::size_t Properties::size() const { return slots_.size() - removed_; }
inline Properties::Iterator Properties::begin() const {
  return {slots_.data(), slots_.data() + slots_.size()};
}
inline Properties::Iterator Properties::end() const {
  return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
}

// A value seen without its owner: valid while the owner lives.
struct ValueRef {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t signed_value = 0;     // kInt32, kInt64
  std::uint64_t unsigned_value = 0;  // kUint32, kUint64
  double double_value = 0;           // kDouble
  std::string_view text;             // kString
  const Word* node = nullptr;        // kArray, kRecord
};

ValueRef ViewOf(const Value& value);
ValueRef ViewOf(const Word* node);

// The top-level value for a tree node, sharing `tree` for composites.
Value ValueOf(const TreeRef& tree, const Word* node);
// The properties of a record node, sharing `tree` for what they nest.
Properties PropertiesOf(const TreeRef& tree, const Word* record);

// Levels a record with these properties occupies, itself included.
int HeightOf(const Properties& properties);
// Writes a record node holding `properties` at the end of `builder`.
void AddRecord(TreeBuilder& builder, const Properties& properties);
// Words AddRecord needs for `properties`.
std::size_t RecordWords(const Properties& properties);

// The one friend of Parameters: reaches its storage.
struct Record {
  static Properties& Of(Parameters& parameters) { return parameters.properties_; }
  static const Properties& Of(const Parameters& parameters) { return parameters.properties_; }
};

}  // namespace ZYL::internal
