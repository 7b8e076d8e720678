// Functions over whole records and over arrays of records. Arrays of records
// travel with the element type name "Parameters".
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// Answers the incoming record itself, unchanged.
ZYL_FUNCTION_CLASS(EchoParameters);
// Success with an empty record when "lhs" equals "rhs"; otherwise an error
// holding only "differences". An absent record counts as an empty one.
ZYL_FUNCTION_CLASS(ParametersAreEquals);
// "filteredParameters": "parameter" without the properties named in "filter".
ZYL_FUNCTION_CLASS(ParametersFilter);
// "string": the text form of the whole incoming record.
ZYL_FUNCTION_CLASS(ParametersExportToString);
// The record whose text form is "string".
ZYL_FUNCTION_CLASS(ParametersImportFromString);
// "result": the elements of "p1" followed by those of "p2".
ZYL_FUNCTION_CLASS(ParametersConcat);
// "length": the number of elements of "array".
ZYL_FUNCTION_CLASS(ParametersLength);
// "param": the last element of "array"; "result": the others.
ZYL_FUNCTION_CLASS(ParametersPop);
// "result": "array" with "param" appended; an absent "param" is an empty record.
ZYL_FUNCTION_CLASS(ParametersPush);
// "result": "array" in reverse order.
ZYL_FUNCTION_CLASS(ParametersReverse);

}  // namespace ZYL
