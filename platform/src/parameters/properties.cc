// A record's properties: a vector in write order, and for large records an
// index by name, so that a write or a look-up costs the same however many
// names the record holds. Removal blanks a slot; the blanks are squeezed out
// once they are half the slots, so a run of removals stays linear.
#include <algorithm>
#include <utility>

#include "parameters/name_table.h"
#include "parameters/value.h"

namespace ZYL::internal {

namespace {

// Below this many properties a scan is faster than hashing the name.
constexpr std::size_t kIndexedAbove = 16;

}  // namespace

Properties::Properties() noexcept = default;

Properties::Properties(const Properties& other) {
  slots_.reserve(other.size());
  for (const Property& property : other) slots_.push_back(property);
  if (other.index_ && other.removed_ == 0) {
    index_ = std::make_unique<NameTable>(*other.index_);
  } else if (other.index_) {
    Index();
  }
}

Properties::Properties(Properties&& other) noexcept
    : slots_(std::move(other.slots_)),
      index_(std::move(other.index_)),
      removed_(std::exchange(other.removed_, 0)) {
  other.slots_.clear();
}

Properties& Properties::operator=(const Properties& other) {
  if (this != &other) *this = Properties(other);
  return *this;
}

Properties& Properties::operator=(Properties&& other) noexcept {
  slots_ = std::move(other.slots_);
  other.slots_.clear();
  index_ = std::move(other.index_);
  removed_ = std::exchange(other.removed_, 0);
  return *this;
}

Properties::~Properties() = default;

const Property* Properties::Find(std::string_view name) const {
  if (index_) {
    std::uint32_t at =
        index_->Find(name, NameHash(name), [this](std::uint32_t i) { return slots_[i].name; });
    return at == NameTable::kAbsent ? nullptr : &slots_[at];
  }
  for (const Property& property : slots_) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

Property* Properties::Find(std::string_view name) {
  return const_cast<Property*>(std::as_const(*this).Find(name));
}

void Properties::Append(Property property) {
  if (index_) index_->Insert(NameHash(property.name), static_cast<std::uint32_t>(slots_.size()));
  slots_.push_back(std::move(property));
  if (!index_ && slots_.size() > kIndexedAbove) Index();
}

bool Properties::Remove(std::string_view name) {
  const Property* found = Find(name);
  if (!found) return false;
  std::size_t at = found - slots_.data();
  if (!index_) {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  index_->Erase(name, NameHash(name), [this](std::uint32_t i) { return slots_[i].name; });
  if (at + 1 == slots_.size()) {
    slots_.pop_back();
  } else {
    slots_[at] = Property{};
    slots_[at].removed = true;
    ++removed_;
    if (2 * removed_ > slots_.size()) Compact();
  }
  return true;
}

void Properties::Reserve(std::size_t count) { slots_.reserve(count); }

void Properties::Assign(std::vector<Property> properties) {
  slots_ = std::move(properties);
  removed_ = 0;
  index_.reset();
  if (slots_.size() > kIndexedAbove) Index();
}

// Requires: no blank slots.
void Properties::Index() {
  index_ = std::make_unique<NameTable>();
  index_->Reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    index_->Insert(NameHash(slots_[i].name), static_cast<std::uint32_t>(i));
  }
}

void Properties::Compact() {
  std::erase_if(slots_, [](const Property& property) { return property.removed; });
  removed_ = 0;
  index_.reset();
  if (slots_.size() > kIndexedAbove) Index();
}

}  // namespace ZYL::internal
