// Building and reading calls, answers and events.
#include "remote/wire.h"

#include <charconv>

namespace zylruntime::remote {

namespace {

// The whole text must be the number: "12ms", " 12", "+12", an empty text and a value out of
// Number's range all give none, just as a missing header does. Callers therefore choose one
// fallback for both cases.
template <class Number>
std::optional<Number> ParseNumber(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  Number value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, status] = std::from_chars(text->data(), end, value);
  if (status != std::errc() || stop != end || text->empty()) return std::nullopt;
  return value;
}

// Quotes inside `text` are not escaped, so the result is for messages to people and not for
// parsing back.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

const char* KindName(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kSuccess:
      return "success";
    case AnswerKind::kError:
      return "error";
    case AnswerKind::kZYLError:
      return "zylError";
  }
  // Reached only by a value outside the enumeration; the peer then reads an error, not a success.
  return "zylError";
}

}  // namespace

std::size_t MessageSize(const OutMessage& message) {
  // NATS/1.0\r\n, each "Name: value\r\n", then \r\n.
  std::size_t size = message.data.size() + 12;
  // The 4 are ": " and the line end. One header "a" with value "bc" and 3 bytes of data make 3 +
  // 12 + (1 + 2 + 4) = 22.
  for (const auto& [name, value] : message.headers) size += name.size() + value.size() + 4;
  return size;
}

// Writes an empty record as "{}" without asking the exporter; ReadRecord takes exactly that text
// back without the importer, so the two must change together.
std::string RecordText(const ZYL::Parameters& record) {
  return record.GetPropertyCount() == 0 ? std::string("{}") : record.ExportToUtf8();
}

// `error` is left untouched for "{}"; for other text the importer gets it, and its result is
// returned.
bool ReadRecord(std::string_view text, ZYL::Parameters* record, std::string* error) {
  if (text == "{}") {
    *record = ZYL::Parameters();
    return true;
  }
  return record->ImportFromUtf8(text, error);
}

OutMessage CallMessage(std::string subject, std::string reply, const CallHeaders& call,
                       std::string inputs_text) {
  OutMessage message{std::move(subject), std::move(reply), {}, std::move(inputs_text)};
  // Five is the most headers a call has; the last is there only for a host call.
  message.headers.reserve(5);
  message.headers.emplace_back(kFunctionHeader, call.function);
  message.headers.emplace_back(kVersionHeader, std::to_string(call.version));
  message.headers.emplace_back(kDeadlineHeader, std::to_string(call.deadline_ms));
  message.headers.emplace_back(kCallerHeader, call.caller);
  if (call.host_call) message.headers.emplace_back(kHostCallHeader, "1");
  return message;
}

// Function and version are required, and `*call` is not touched before both are found good. The
// rest is lenient: a missing or malformed deadline reads as 0 and a missing caller as empty.
bool ReadCallHeaders(const InMessage& message, CallHeaders* call) {
  const auto function = message.Header(kFunctionHeader);
  const auto version = ParseNumber<int>(message.Header(kVersionHeader));
  if (!function || function->empty() || !version) return false;
  call->function = std::string(*function);
  call->version = *version;
  call->deadline_ms = ParseNumber<int>(message.Header(kDeadlineHeader)).value_or(0);
  call->caller = std::string(message.Header(kCallerHeader).value_or(""));
  // Only the exact value "1" counts: a missing header is an empty optional, which never equals one
  // holding a value.
  call->host_call = message.Header(kHostCallHeader) == std::optional<std::string_view>("1");
  return true;
}

// The header's value is fixed and the data empty, so only the subject and the reply can tell which
// call is meant.
OutMessage CancelMessage(std::string subject, std::string reply) {
  OutMessage message{std::move(subject), std::move(reply), {}, {}};
  message.headers.emplace_back(kCancelHeader, "1");
  return message;
}

OutMessage WaitingMessage(std::string subject, int period_ms,
                          const std::vector<std::string>& inboxes) {
  OutMessage message{std::move(subject), {}, {}, {}};
  message.headers.emplace_back(kWaitingHeader, std::to_string(period_ms));
  // Every inbox ends with a newline, the last one too: "a" and "b" give "a\nb\n". ReadWaiting
  // refuses text without the final one.
  for (const std::string& inbox : inboxes) message.data.append(inbox).append(1, '\n');
  return message;
}

// The inboxes are views into `message.data` and must not outlive it. After false, `*period_ms` and
// `*inboxes` may already hold part of the message, so neither may be used.
bool ReadWaiting(const InMessage& message, int* period_ms, std::vector<std::string_view>* inboxes) {
  const std::optional<int> period = ParseNumber<int>(message.Header(kWaitingHeader));
  // A zero or negative period is refused along with one above the limit, so a caller gets a value
  // from 1 to kMaxWaitingPeriodMs.
  if (!period || *period <= 0 || *period > kMaxWaitingPeriodMs) return false;
  *period_ms = *period;
  inboxes->clear();
  std::string_view rest = message.data;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The count is checked before adding, so exactly kMaxWaitingInboxes pass and one more refuses
    // the whole message instead of cutting the list.
    if (end == std::string_view::npos || inboxes->size() == kMaxWaitingInboxes) return false;
    inboxes->push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // A message that names no inbox is refused as well.
  return !inboxes->empty();
}

OutMessage AnswerMessage(std::string reply, const RemoteAnswer& answer) {
  OutMessage message{std::move(reply), {}, {}, {}};
  // `none` overrides the kind in the header only; the data below still follows `answer.kind`.
  message.headers.emplace_back(kAnswerHeader, answer.none ? "none" : KindName(answer.kind));
  if (answer.kind == AnswerKind::kZYLError) {
    // The code travels in a header as well as in the record, because ReadReply takes it from the
    // header and only the text from the record.
    message.headers.emplace_back(kCodeHeader, std::to_string(answer.code));
    message.data = ZYLErrorRecord(answer.code, VelUnicodeString(answer.text)).ExportToUtf8();
  } else {
    message.data = RecordText(answer.record);
  }
  // Without a status there is no header, and ReadReply leaves its status empty.
  if (answer.status) message.headers.emplace_back(kStatusHeader, std::to_string(*answer.status));
  return message;
}

OutMessage EventMessage(std::string reply, const std::string& name, const ZYL::Parameters& record) {
  OutMessage message{std::move(reply), {}, {}, RecordText(record)};
  // Events share the answer header with final answers; the value "event" is what ReadReply tells
  // them apart by.
  message.headers.emplace_back(kAnswerHeader, "event");
  message.headers.emplace_back(kEventHeader, name);
  return message;
}

// Reads the record first, then sorts by kind. Whatever is no event ends in `reply.answer`, with
// unreadable text or an unknown kind turned into a kNotARecord error, so a bad answer is reported
// to the caller as a failure.
Reply ReadReply(const InMessage& message, std::string_view function, std::string_view callee) {
  Reply reply;
  const std::string_view kind = message.Header(kAnswerHeader).value_or("");
  ZYL::Parameters record;
  std::string error;
  if (!ReadRecord(message.data, &record, &error)) {
    if (kind == "event") {
      reply.event = std::string(message.Header(kEventHeader).value_or(""));
      return reply;  // an event that cannot be read is dropped with its record empty
    }
    reply.answer = RemoteAnswer::ZYLError(
        kNotARecord, NotARecordText("the answer from node " + Quoted(callee), function, error));
    return reply;
  }
  // A missing or malformed status reads as none.
  reply.answer.status = ParseNumber<long>(message.Header(kStatusHeader));
  if (kind == "event") {
    reply.event = std::string(message.Header(kEventHeader).value_or(""));
    reply.answer.record = std::move(record);
  } else if (kind == "success" || kind == "error") {
    reply.answer.kind = kind == "success" ? AnswerKind::kSuccess : AnswerKind::kError;
    reply.answer.record = std::move(record);
  } else if (kind == "zylError" || kind == "none") {
    // "none" is read as an error with a flag on top, so code that looks only at the kind still
    // treats it as a failure.
    reply.answer.none = kind == "none";
    reply.answer.kind = AnswerKind::kZYLError;
    // Without a readable code this is 0, so failure has to be told by the kind and not by the
    // code.
    reply.answer.code = ParseNumber<long>(message.Header(kCodeHeader)).value_or(0);
    std::string text;
    record.ReadString("error", text);
    reply.answer.text = std::move(text);
  } else {
    // Replaces the whole answer, the status read above included. A missing answer header also ends
    // here, since it reads as an empty kind.
    reply.answer = RemoteAnswer::ZYLError(
        kNotARecord,
        NotARecordText("the answer from node " + Quoted(callee), function, "no answer kind"));
  }
  return reply;
}

std::string DeadlineText(std::string_view callee, std::string_view function, int deadline_ms) {
  return "no answer from node " + Quoted(callee) + " to " + std::string(function) + " within " +
         std::to_string(deadline_ms) + " ms";
}

std::string GoneText(std::string_view callee, std::string_view function) {
  return "node " + Quoted(callee) + " is gone before answering " + std::string(function);
}

std::string ShutdownText(std::string_view callee, std::string_view function) {
  return "no answer from node " + Quoted(callee) + " to " + std::string(function) +
         " before the network shut down";
}

// The ending depends on `shut_down`: the network has ended, or the connection refused this one
// message.
std::string NotSentText(std::string_view callee, std::string_view function, bool shut_down) {
  return std::string(function) + " could not be sent to node " + Quoted(callee) +
         (shut_down ? ": the network shut down" : ": the connection did not take it");
}

std::string TooLargeText(std::string_view function, std::size_t size, std::size_t limit) {
  return std::string(function) + ": a record of " + std::to_string(size) +
         " bytes is larger than a message (at most " + std::to_string(limit) + ")";
}

std::string OverCapText(std::string_view function, std::size_t size, std::size_t cap) {
  return std::string(function) + ": a record of " + std::to_string(size) +
         " bytes is larger than the cap of " + std::to_string(cap) +
         " bytes (settable: RemoteOptions::max_record_bytes, zylhost --max-record)";
}

// `limit` is for all records being put together at once, so a record within the cap of OverCapText
// can still end here. The text calls it twice the cap, so the caller must pass that.
std::string OverBudgetText(std::string_view function, std::size_t size, std::size_t limit) {
  return std::string(function) + ": a record of " + std::to_string(size) +
         " bytes does not fit beside the records being put together now (at most " +
         std::to_string(limit) + " bytes at once, twice the cap)";
}

// `what` is a phrase that fits before "is not record text", such as `the answer from node "b"`
// from ReadReply; `error` gives the reason after the colon.
std::string NotARecordText(std::string_view what, std::string_view function,
                           std::string_view error) {
  return std::string(function) + ": " + std::string(what) +
         " is not record text: " + std::string(error);
}

std::string BusyText(std::string_view node, int queued) {
  return "node " + Quoted(node) + " is busy: " + std::to_string(queued) + " calls queued";
}

// `start_ms` is an estimate, hence "about": with 3 queued, 900 and 500 it reads "3 calls queued, F
// would start in about 900 ms, past its deadline of 500 ms".
std::string LateStartText(std::string_view node, std::string_view function, int queued,
                          long long start_ms, int deadline_ms) {
  return "node " + Quoted(node) + " is busy: " + std::to_string(queued) + " calls queued, " +
         std::string(function) + " would start in about " + std::to_string(start_ms) +
         " ms, past its deadline of " + std::to_string(deadline_ms) + " ms";
}

std::string CancelledText(std::string_view node, std::string_view function) {
  return std::string(function) + " was cancelled by its caller before node " + Quoted(node) +
         " started it";
}

// Says that the function never started, whereas DeadlineText leaves open whether it ran.
std::string NotStartedText(std::string_view node, std::string_view function, int deadline_ms) {
  return "node " + Quoted(node) + " did not start " + std::string(function) +
         " within its deadline of " + std::to_string(deadline_ms) + " ms";
}

}  // namespace zylruntime::remote
