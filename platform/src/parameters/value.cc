// Moving values between the top of a record and frozen trees.
#include "parameters/value.h"

#include <algorithm>
#include <cstring>

namespace ZYL::internal {

namespace {

// Moves property values between owned variants, nodes of frozen trees and the borrowed ValueRef.
// Both ViewOf overloads fill the same view, and ValueOf builds an owned value from the node
// overload's result, which PropertiesOf repeats for each member of a record. AddRecord goes the
// other way, appending names and values to a builder, with RecordWords as its matching size count.
// The visitors merge their lambdas into one overload set, so the exact type of the held
// alternative picks the branch.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Must agree with what AddValue appends for the same alternative. The generic lambda loses to the
// exact matches for strings and composites, so it takes the rest, null included, at two words
// each.
std::size_t ValueWords(const Value& value) {
  return std::visit(Overloaded{
                        [](const std::string& text) { return StringWords(text.size()); },
                        [](const Composite& composite) { return SpanOf(composite.node); },
                        [](const auto&) { return std::size_t{2}; },
                    },
                    value);
}

void AddValue(TreeBuilder& builder, const Value& value) {
  std::visit(Overloaded{
                 [&](std::monostate) { builder.AddScalar(Kind::kNull, 0); },
                 [&](bool flag) { builder.AddScalar(Kind::kBool, flag); },
                 [&](std::int32_t number) { builder.AddInteger(Kind::kInt32, number); },
                 [&](std::uint32_t number) { builder.AddUnsigned(Kind::kUint32, number); },
                 [&](std::int64_t number) { builder.AddInteger(Kind::kInt64, number); },
                 [&](std::uint64_t number) { builder.AddUnsigned(Kind::kUint64, number); },
                 [&](double number) { builder.AddDouble(number); },
                 [&](const std::string& text) { builder.AddString(text); },
                 [&](const Composite& composite) { builder.AddCopy(composite.node); },
             },
             value);
}

}  // namespace

ValueRef ViewOf(const Value& value) {
  ValueRef view;
  // The static_asserts in the header keep index() equal to the kind for all the scalar
  // alternatives and for strings.
  view.kind = static_cast<Kind>(value.index());
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](bool flag) { view.boolean = flag; },
                 [&](std::int32_t number) { view.signed_value = number; },
                 [&](std::uint32_t number) { view.unsigned_value = number; },
                 [&](std::int64_t number) { view.signed_value = number; },
                 [&](std::uint64_t number) { view.unsigned_value = number; },
                 [&](double number) { view.double_value = number; },
                 [&](const std::string& text) { view.text = text; },
                 [&](const Composite& composite) {
                   // A composite sits at index 8, which is kArray, so a nested record would pass
                   // for an array unless its kind came from the node.
                   view.kind = KindOf(composite.node);
                   view.node = composite.node;
                 },
             },
             value);
  return view;
}

// Fills the one field that belongs to the node's kind and leaves the others at their defaults.
// Text and node still point into the tree, so the tree must outlive the view.
ValueRef ViewOf(const Word* node) {
  ValueRef view;
  view.kind = KindOf(node);
  switch (view.kind) {
    case Kind::kNull:
      break;
    case Kind::kBool:
      view.boolean = Payload(node) != 0;
      break;
    case Kind::kInt32:
    case Kind::kInt64:
      view.signed_value = SignedBits(node);
      break;
    case Kind::kUint32:
    case Kind::kUint64:
      view.unsigned_value = RawBits(node);
      break;
    case Kind::kDouble: {
      Word bits = RawBits(node);
      // Copying the bytes keeps the bit pattern; a plain assignment would convert the integer to a
      // number instead.
      std::memcpy(&view.double_value, &bits, sizeof bits);
      break;
    }
    case Kind::kString:
      view.text = StringOf(node);
      break;
    case Kind::kArray:
    case Kind::kRecord:
      view.node = node;
      break;
  }
  return view;
}

Value ValueOf(const TreeRef& tree, const Word* node) {
  ValueRef view = ViewOf(node);
  switch (view.kind) {
    case Kind::kNull:
      return std::monostate{};
    case Kind::kBool:
      return view.boolean;
    case Kind::kInt32:
      // The view widens both signed kinds to 64 bits. Without this cast the variant would pick its
      // int64 alternative and the property would change kind.
      return static_cast<std::int32_t>(view.signed_value);
    case Kind::kUint32:
      return static_cast<std::uint32_t>(view.unsigned_value);
    case Kind::kInt64:
      return view.signed_value;
    case Kind::kUint64:
      return view.unsigned_value;
    case Kind::kDouble:
      return view.double_value;
    case Kind::kString:
      return std::string(view.text);
    case Kind::kArray:
    case Kind::kRecord:
      break;
  }
  // Nested content stays where it is: the composite points at the node and carries the tree
  // reference that goes with it.
  return Composite{tree, node};
}

Properties PropertiesOf(const TreeRef& tree, const Word* record) {
  std::vector<Property> members;
  members.reserve(CountOf(record));
  for (NodeCursor cursor(record, true); !cursor.Done();) {
    TreeMember member = cursor.Next();
    members.push_back({std::string(member.name), ValueOf(tree, member.value)});
  }
  Properties properties;
  properties.Assign(std::move(members));
  return properties;
}

// Scalars and strings add no level, so an empty or flat record has height 1, and one whose tallest
// nested composite has height 2 has height 3.
int HeightOf(const Properties& properties) {
  int below = 0;
  for (const Property& property : properties) {
    if (const auto* composite = std::get_if<Composite>(&property.value)) {
      below = std::max(below, internal::HeightOf(composite->node));
    }
  }
  return below + 1;
}

std::size_t RecordWords(const Properties& properties) {
  // An empty record takes these two words. Each live property then adds its name, stored as a
  // string, and its value; removed slots are skipped by the iterator and cost nothing.
  std::size_t words = 2;
  for (const Property& property : properties) {
    words += StringWords(property.name.size()) + ValueWords(property.value);
  }
  return words;
}

void AddRecord(TreeBuilder& builder, const Properties& properties) {
  std::size_t header = builder.BeginComposite();
  for (const Property& property : properties) {
    builder.AddString(property.name);
    AddValue(builder, property.value);
  }
  // The header is finished last, through the position BeginComposite returned. size() leaves out
  // removed slots just as the loop does, so the count matches the name and value pairs written.
  builder.EndComposite(header, Kind::kRecord, properties.size(), HeightOf(properties));
}

}  // namespace ZYL::internal
