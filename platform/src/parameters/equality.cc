// Equality of records and values.
#include "parameters/equality.h"

#include <optional>

#include "parameters/numbers.h"
#include "zyl/parameters.h"

namespace ZYL::internal {

// Decides whether two trees of values are equal, with ValuesEqual and RecordsEqual calling each
// other down through nested records and arrays. Numbers are settled before kinds are compared,
// because two of different kinds can still be equal. Parameters::operator== enters at the top
// records.
bool ValuesEqual(const ValueRef& lhs, const ValueRef& rhs) {
  std::optional<Number> lhs_number = NumberOf(lhs);
  std::optional<Number> rhs_number = NumberOf(rhs);
  if (lhs_number || rhs_number) {
    return lhs_number && rhs_number && NumbersEqual(*lhs_number, *rhs_number);
  }
  if (lhs.kind != rhs.kind) return false;
  switch (lhs.kind) {
    case Kind::kBool:
      return lhs.boolean == rhs.boolean;
    case Kind::kString:
      return lhs.text == rhs.text;
    case Kind::kRecord:
      return RecordsEqual(Members(lhs.node), Members(rhs.node));
    case Kind::kArray: {
      // With equal counts the loop below need only ask the left cursor whether it is done.
      if (CountOf(lhs.node) != CountOf(rhs.node)) return false;
      NodeCursor left(lhs.node, false);
      NodeCursor right(rhs.node, false);
      while (!left.Done()) {
        if (!ValuesEqual(ViewOf(left.Next().value), ViewOf(right.Next().value))) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

bool RecordsEqual(const Members& lhs, const Members& rhs) {
  // Names are unique within a record, so equal sizes and a partner for each left member leave no
  // right member over; no second pass is needed.
  if (lhs.size() != rhs.size()) return false;
  MemberLookup lookup(rhs);
  Members::Cursor right = rhs.Start();
  for (Members::Cursor left = lhs.Start(); !left.Done();) {
    Member member = left.Next();
    // Records written in the same order pair up without a look-up.
    std::optional<ValueRef> other;
    if (!right.Done()) {
      Member candidate = right.Next();
      if (candidate.name == member.name) other = candidate.value;
    }
    // The right cursor moves on even after a mismatch: for a, b, c against b, a, c the first two
    // are looked up and c pairs directly.
    if (!other) other = lookup.Find(member.name);
    if (!other || !ValuesEqual(member.value, *other)) return false;
  }
  return true;
}

}  // namespace ZYL::internal

namespace ZYL {

bool Parameters::operator==(const Parameters& other) const {
  return internal::RecordsEqual(internal::Members(properties_),
                                internal::Members(other.properties_));
}

}  // namespace ZYL
