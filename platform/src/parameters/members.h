// A record's members seen the same way whether the record is the top of a
// Parameters or a node of a frozen tree, with look-up by name for the walks
// that pair two records (equality, differences).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "parameters/name_table.h"
#include "parameters/value.h"

namespace ZYL::internal {

struct Member {
  std::string_view name;
  ValueRef value;
};

class Members {
 public:
  explicit Members(const Properties& properties) : properties_(&properties) {}
  explicit Members(const Word* record) : record_(record) {}

  std::size_t size() const { return properties_ ? properties_->size() : CountOf(record_); }

  class Cursor {
   public:
    bool Done() const { return top_ ? at_ == end_ : tree_.Done(); }
    Member Next() {
      if (top_) {
        const Property& property = *at_;
        ++at_;
        return {property.name, ViewOf(property.value)};
      }
      TreeMember member = tree_.Next();
      return {member.name, ViewOf(member.value)};
    }

   private:
    friend class Members;
    explicit Cursor(const Properties* properties)
        : top_(true), at_(properties->begin()), end_(properties->end()) {}
    explicit Cursor(const Word* record) : tree_(record, true) {}
    bool top_ = false;
    Properties::Iterator at_{nullptr, nullptr};
    Properties::Iterator end_{nullptr, nullptr};
    NodeCursor tree_;
  };

  Cursor Start() const { return properties_ ? Cursor(properties_) : Cursor(record_); }

 private:
  const Properties* properties_ = nullptr;
  const Word* record_ = nullptr;
};

// Finds members by name: a scan for small records, a table under the keyed
// name hash, built on the first look-up, for large ones. Local to one walk,
// so never shared.
class MemberLookup {
 public:
  explicit MemberLookup(const Members& members) : members_(members) {}

  std::optional<ValueRef> Find(std::string_view name) {
    if (members_.size() <= kScanLimit) {
      for (Members::Cursor cursor = members_.Start(); !cursor.Done();) {
        Member member = cursor.Next();
        if (member.name == name) return member.value;
      }
      return std::nullopt;
    }
    auto name_of = [this](std::uint32_t i) { return all_[i].name; };
    if (all_.empty()) {
      all_.reserve(members_.size());
      index_.Reserve(members_.size());
      for (Members::Cursor cursor = members_.Start(); !cursor.Done();) {
        all_.push_back(cursor.Next());
        index_.Insert(NameHash(all_.back().name), static_cast<std::uint32_t>(all_.size() - 1));
      }
    }
    std::uint32_t at = index_.Find(name, NameHash(name), name_of);
    if (at == NameTable::kAbsent) return std::nullopt;
    return all_[at].value;
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  Members members_;
  std::vector<Member> all_;
  NameTable index_;
};

}  // namespace ZYL::internal
