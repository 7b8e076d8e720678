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

// The options of an outgoing call: its interruption and tracing contexts and
// a flag reserved by the host. The contexts have no value but `none` and the
// module always passes false, so a call carries nothing of them.
class CallOptions {
 public:
  CallOptions(const OZ::Interruption& /*interruption*/, const OZ::TraceContext& /*trace*/,
              bool /*flag*/) {}
};

}  // namespace ZYL
