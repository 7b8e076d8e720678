// Asking the serving processes how they are.
#include "host/zylhost/status.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "host/zylhost/answer_output.h"
#include "host/zylhost/call_runner.h"
#include "host/zylhost/exit_status.h"
#include "host/zylhost/status_table.h"
#include "zylruntime/service_survey.h"

namespace zylhost {

namespace {

// Answers come within a round trip or two; past this nobody is waited for.
constexpr int kGatherMs = 1000;

}  // namespace

int Status(const CommandLine& line) {
  const zylruntime::RemoteOptions options = ToRemoteOptions(line.remote, false);
  std::string error;
  const std::optional<zylruntime::ServiceSurvey> survey =
      zylruntime::SurveyServices(options, kGatherMs, &error);
  // No survey at all is a different case from a survey without hosts: here nothing goes to
  // standard output, and the exit status is derived from the error text.
  if (!survey) {
    std::cerr << "zylhost: cannot reach the NATS servers: " << error << std::endl;
    return StartFailureStatus(error);
  }
  // Taken once, after the survey has ended, so the whole report is reckoned from a single moment.
  const auto now = std::chrono::system_clock::now();
  const std::string text =
      line.json ? StatusJson(*survey, options.cluster, now) : StatusTable(*survey, now);
  // Written before the test for hosts, so a reader of the output gets the table or JSON even when
  // nobody answered. A failed write therefore takes precedence over kNoAnswer.
  if (!WriteAll(STDOUT_FILENO, text, &error)) {
    std::cerr << "zylhost: " << error << std::endl;
    return kOutputFailed;
  }
  if (survey->hosts.empty()) {
    std::cerr << "zylhost: no host of cluster \"" << options.cluster << "\" answered" << std::endl;
    return kNoAnswer;
  }
  return kDone;
}

}  // namespace zylhost
