// Functions over whole records and over arrays of records. Arrays of records
// travel with the element type name "Parameters".
#pragma once

#include "ZYLCommandBinder.h"

namespace ZYL {

#define ZYL_EMPTY_FUNCTION(Class)                                     \
  class Class final : public FunctionInterface {                      \
   public:                                                            \
    long OnCall(const Parameters& inputs, Channel& channel) override; \
  }

// Answers the incoming record itself, unchanged.
ZYL_EMPTY_FUNCTION(EchoParameters);
// Success with an empty record when "lhs" equals "rhs"; otherwise an error
// holding only "differences". An absent record counts as an empty one.
ZYL_EMPTY_FUNCTION(ParametersAreEquals);
// "filteredParameters": "parameter" without the properties named in "filter".
ZYL_EMPTY_FUNCTION(ParametersFilter);
// "string": the text form of the whole incoming record.
ZYL_EMPTY_FUNCTION(ParametersExportToString);
// The record whose text form is "string".
ZYL_EMPTY_FUNCTION(ParametersImportFromString);
// "result": the elements of "p1" followed by those of "p2".
ZYL_EMPTY_FUNCTION(ParametersConcat);
// "length": the number of elements of "array".
ZYL_EMPTY_FUNCTION(ParametersLength);
// "param": the last element of "array"; "result": the others.
ZYL_EMPTY_FUNCTION(ParametersPop);
// "result": "array" with "param" appended; an absent "param" is an empty record.
ZYL_EMPTY_FUNCTION(ParametersPush);
// "result": "array" in reverse order.
ZYL_EMPTY_FUNCTION(ParametersReverse);

#undef ZYL_EMPTY_FUNCTION

}  // namespace ZYL
