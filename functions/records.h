// Functions over whole records and over arrays of records. Arrays of records
// travel with the element type name "Parameters".
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// Answers the incoming record itself, unchanged.
class EchoParameters final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// Success with an empty record when "lhs" equals "rhs"; otherwise an error
// holding only "differences". An absent record counts as an empty one.
class ParametersAreEquals final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "filteredParameters": "parameter" without the properties named in "filter".
class ParametersFilter final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "string": the text form of the whole incoming record.
class ParametersExportToString final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// The record whose text form is "string".
class ParametersImportFromString final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "result": the elements of "p1" followed by those of "p2".
class ParametersConcat final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "length": the number of elements of "array".
class ParametersLength final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "param": the last element of "array"; "result": the others.
class ParametersPop final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "result": "array" with "param" appended; an absent "param" is an empty record.
class ParametersPush final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "result": "array" in reverse order.
class ParametersReverse final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
