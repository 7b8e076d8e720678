// ZYL::Function: the base of every function class. A factory hands each object
// its node and the node's shared services; the object borrows them for its
// whole life and never changes them.
#pragma once

#include "ZYLCommandBinder.h"

namespace ZYL {

class Counter;
class CronScheduler;
class RandomNumbers;

// The services of one node, owned by its pool data. A function uses the ones
// its contract names; the others stay null in tests that make it by hand, and
// all of them on a node without pool data.
struct Services {
  Counter* counter = nullptr;
  RandomNumbers* random = nullptr;
  CronScheduler* cron = nullptr;
};

// What a function object is made with: its node and the node's services, all
// of which outlive it.
struct FunctionContext {
  // Implicit, so that a function that needs only its node is made from one.
  FunctionContext(Node* node = nullptr, const Services& services = {})
      : node(node), services(services) {}

  Node* node;
  Services services;
};

// Every function class derives from Function, is final, takes the base's one
// constructor with `using Function::Function;` and overrides OnCall only:
//
//   // "concat": "string1" followed by "string2".
//   class StringConcat final : public Function {
//    public:
//     using Function::Function;
//     long OnCall(const Parameters& inputs, Channel& channel) override;
//   };
//
// Function objects hold no mutable state: the host may run calls on one
// object from several threads at once.
//
// A class whose OnCall uses the services says so with
// `static constexpr bool kUsesPoolData = true;`: only its factory fetches the
// node's pool data, and its OnCall answers kNoPoolDataCode when the node had
// none (functions/base/answers.h). Every other factory makes its object for
// any node.
class Function : public FunctionInterface {
 public:
  static constexpr bool kUsesPoolData = false;

  explicit Function(const FunctionContext& context = {})
      : node_(context.node), services_(context.services) {}

 protected:
  Node* const node_;
  const Services services_;
};

}  // namespace ZYL
