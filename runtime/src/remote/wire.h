// The shapes of calls, answers and events on the wire: a record's text form
// as the data, what describes it in headers, so there is no text inside text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/transport.h"
#include "zyl/parameters.h"
#include "zylruntime/network.h"

namespace zylruntime::remote {

inline constexpr char kFunctionHeader[] = "Zyl-Function";
inline constexpr char kVersionHeader[] = "Zyl-Version";
inline constexpr char kDeadlineHeader[] = "Zyl-Deadline-Ms";
inline constexpr char kCallerHeader[] = "Zyl-Caller";
inline constexpr char kHostCallHeader[] = "Zyl-Host-Call";  // "1": status and events wanted
inline constexpr char kAnswerHeader[] = "Zyl-Answer";       // success | error | zylError | event
inline constexpr char kCodeHeader[] = "Zyl-Code";
inline constexpr char kStatusHeader[] = "Zyl-Status";
inline constexpr char kEventHeader[] = "Zyl-Event";
// On a call subject instead of a call: the caller gives up the call whose
// reply subject this message names.
inline constexpr char kCancelHeader[] = "Zyl-Cancel";
// On a call subject instead of a call: the caller whose inboxes the data
// lists still waits for its calls here, and says so every VALUE ms.
inline constexpr char kWaitingHeader[] = "Zyl-Waiting";

// On a call subject instead of a call: is anybody there? The callee
// answers `Zyl-Answer: probe`; the server answers no-responders when nobody
// listens any more.
inline constexpr char kProbeHeader[] = "Zyl-Probe";

// The most inboxes one waiting message names, and the longest period it may
// announce.
inline constexpr std::size_t kMaxWaitingInboxes = 4;
inline constexpr int kMaxWaitingPeriodMs = 60000;

// One answer as a caller receives it.
struct RemoteAnswer {
  AnswerKind kind = AnswerKind::kSuccess;
  ZYL::Parameters record;      // success and error
  long code = 0;               // zylError
  std::string text;            // zylError
  std::optional<long> status;  // what OnCall returned, for a host's own call
  bool none = false;           // a host's own call ended without an answer

  static RemoteAnswer ZYLError(long code, std::string text) {
    RemoteAnswer answer;
    answer.kind = AnswerKind::kZYLError;
    answer.code = code;
    answer.text = std::move(text);
    return answer;
  }
};

struct CallHeaders {
  std::string function;
  int version = 0;
  int deadline_ms = 0;
  std::string caller;  // "host/node"
  bool host_call = false;
};

// A record's text and back. The empty record, the most common one on the
// wire, skips the parser both ways.
std::string RecordText(const ZYL::Parameters& record);
bool ReadRecord(std::string_view text, ZYL::Parameters* record, std::string* error);

OutMessage CallMessage(std::string subject, std::string reply, const CallHeaders& call,
                       std::string inputs_text);
// The headers of a call received; false when they are not whole.
bool ReadCallHeaders(const InMessage& message, CallHeaders* call);

OutMessage CancelMessage(std::string subject, std::string reply);
OutMessage WaitingMessage(std::string subject, int period_ms,
                          const std::vector<std::string>& inboxes);
// A waiting message's period and inboxes; false when it is not whole or
// out of bounds. The inboxes point into `message`.
bool ReadWaiting(const InMessage& message, int* period_ms, std::vector<std::string_view>* inboxes);

OutMessage AnswerMessage(std::string reply, const RemoteAnswer& answer);
OutMessage EventMessage(std::string reply, const std::string& name, const ZYL::Parameters& record);

// What a reply on a caller's inbox holds: an answer, or an event of a host's
// own call (`event` set to its name). An answer whose text is not a record
// becomes zylError 8, naming `function` and `callee`.
struct Reply {
  RemoteAnswer answer;
  std::optional<std::string> event;
};
Reply ReadReply(const InMessage& message, std::string_view function, std::string_view callee);

// The texts of the answers the remote network makes on its own.
std::string DeadlineText(std::string_view callee, std::string_view function, int deadline_ms);
std::string GoneText(std::string_view callee, std::string_view function);
std::string ShutdownText(std::string_view callee, std::string_view function);
std::string NotSentText(std::string_view callee, std::string_view function, bool shut_down);
std::string TooLargeText(std::string_view function, std::size_t size, std::size_t limit);
std::string OverCapText(std::string_view function, std::size_t size, std::size_t cap);
std::string OverBudgetText(std::string_view function, std::size_t size, std::size_t limit);
std::string NotARecordText(std::string_view what, std::string_view function,
                           std::string_view error);
std::string BusyText(std::string_view node, int queued);
std::string LateStartText(std::string_view node, std::string_view function, int queued,
                          long long start_ms, int deadline_ms);
std::string CancelledText(std::string_view node, std::string_view function);
std::string NotStartedText(std::string_view node, std::string_view function, int deadline_ms);

}  // namespace zylruntime::remote
