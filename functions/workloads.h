// Workloads whose effect or cost the caller controls: a line on the console,
// a wait, a Fibonacci computation. Each answers success with its record.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// An empty record, after "textToDisplay" went out on standard output as one
// whole line: lines of calls on other threads never break into it.
ZYL_FUNCTION_CLASS(DisplayOnCout);
// An empty record after "waitingTime" milliseconds, or sooner once the call is
// interrupted (looked at every 500 milliseconds at most).
ZYL_FUNCTION_CLASS(Sleep);
// "result": the first "nbElem" (at least 2) Fibonacci numbers modulo 2^64,
// computed afresh "nbRun" times; empty when "nbRun" is 0.
ZYL_FUNCTION_CLASS(Fibonacci);

}  // namespace ZYL
