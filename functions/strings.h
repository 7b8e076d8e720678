// Functions over text values. Positions and lengths count characters.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// "concat": "string1" followed by "string2".
class StringConcat final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "contains": whether "search" occurs in "string"; "index": where it first
// does, only when it does.
class StringContains final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "startWith": whether "value" begins with "start".
class StringStartWith final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "endWith": whether "value" ends with "end", wherever else "end" occurs.
class StringEndWith final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "before" and "after": "string" cut at the first "delimiter", which belongs
// to neither; "before" is the whole string when there is none.
class StringSplit final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
