// zylHttpGet.
#include "functions/http.h"

#include <utility>

#include "OZKernel.h"
#include "functions/base/answers.h"

namespace ZYL {

long HttpGet::OnCall(const Parameters& inputs, Channel& channel) {
  VelUnicodeString url;
  if (inputs.ReadString("url", url) < 0) return E_FAIL;
  int timeout = -1;
  if (inputs.ReadInt32("timeout", timeout) < 0) return E_FAIL;
  OZ::HttpClient client;
  VelUnicodeString response;
  const int result =
      client.Get(url, response, timeout, [&channel] { return channel.IsInterrupted(); });
  if (result != 0) {
    AnswerErrorPair(inputs, channel, result, "An error occurred");
    return E_FAIL;
  }
  // The body may be large: it moves into the answer and on to the channel,
  // never copied.
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("response", std::move(response));
  return channel.AnswerSuccess(std::move(answer));
}

}  // namespace ZYL
