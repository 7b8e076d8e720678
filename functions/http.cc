// zylHttpGet.
#include "functions/http.h"

#include "OZKernel.h"
#include "functions/base/answers.h"

namespace ZYL {

long HttpGet::OnCall(const Parameters& inputs, Channel& channel) {
  VelUnicodeString url;
  if (inputs.ReadString("url", url) < 0) return E_FAIL;
  int timeout = -1;
  if (inputs.ReadInt32("timeout", timeout) < 0) return E_FAIL;
  Parameters answer = inputs.CreateEmptyParameters();
  {
    // The body may be large: it is let go once the answer holds its copy,
    // before answering copies it again.
    OZ::HttpClient client;
    VelUnicodeString response;
    const int result =
        client.Get(url, response, timeout, [&channel] { return channel.IsInterrupted(); });
    if (result != 0) {
      AnswerErrorPair(inputs, channel, result, "An error occurred");
      return E_FAIL;
    }
    answer.WriteString("response", response);
  }
  return channel.AnswerSuccess(answer);
}

}  // namespace ZYL
