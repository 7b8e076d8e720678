// Workloads whose effect or cost the caller controls: a line on the console,
// a wait, a Fibonacci computation. Each answers success with its record.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// An empty record, after "textToDisplay" went out on standard output as one
// whole line: lines of calls on other threads never break into it.
class DisplayOnCout final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// An empty record after "waitingTime" milliseconds, or sooner once the call is
// interrupted (looked at every 500 milliseconds at most).
class Sleep final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "result": the first "nbElem" (at least 2) Fibonacci numbers modulo 2^64,
// computed afresh "nbRun" times; empty when "nbRun" is 0. An error when
// "nbElem" is above 1048576; an interruption ends the runs early.
class Fibonacci final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
