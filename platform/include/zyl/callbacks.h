// Continuations of an outgoing call, and its options.
#pragma once

#include <functional>
#include <utility>

#include "oz/options.h"

namespace ZYL {

class Parameters;

using Continuation = std::function<long(const Parameters&)>;

// Runs with the record of a success answer.
class OnSuccess {
 public:
  explicit OnSuccess(Continuation continuation) : continuation_(std::move(continuation)) {}
  long operator()(const Parameters& record) const { return continuation_(record); }

 private:
  Continuation continuation_;
};

// Runs with the record of an error answer (a zylError arrives as a record
// holding "errorCode" and "error").
class OnError {
 public:
  explicit OnError(Continuation continuation) : continuation_(std::move(continuation)) {}
  long operator()(const Parameters& record) const { return continuation_(record); }

 private:
  Continuation continuation_;
};

class Callbacks {
 public:
  Callbacks(OnSuccess on_success, OnError on_error)
      : on_success_(std::move(on_success)), on_error_(std::move(on_error)) {}
  const OnSuccess& GetOnSuccess() const { return on_success_; }
  const OnError& GetOnError() const { return on_error_; }

 private:
  OnSuccess on_success_;
  OnError on_error_;
};

class CallOptions {
 public:
  CallOptions(const OZ::Interruption& interruption, const OZ::TraceContext& trace, bool flag)
      : interruption_(interruption), trace_(trace), flag_(flag) {}
  const OZ::Interruption& GetInterruption() const { return interruption_; }
  const OZ::TraceContext& GetTraceContext() const { return trace_; }
  bool GetFlag() const { return flag_; }

 private:
  OZ::Interruption interruption_;
  OZ::TraceContext trace_;
  bool flag_;  // reserved by the host; the module always passes false
};

}  // namespace ZYL
