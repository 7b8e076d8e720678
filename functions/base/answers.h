// Shapes every function shares: an answer record made on the input record and
// the {"errorCode", "error"} pair of an error answer.
#pragma once

#include "ZYLCommandBinder.h"
#include "functions/base/status.h"

namespace ZYL {

// Answers {"errorCode": code, "error": text} with AnswerError; returns the
// answer's status.
inline long AnswerErrorPair(const Parameters& inputs, Channel& channel, int code,
                            const char* text) {
  Parameters error = inputs.CreateEmptyParameters();
  error.WriteInt32("errorCode", code);
  error.WriteString("error", text);
  return channel.AnswerError(error);
}

// Answers an empty success record made on the input record.
inline long AnswerEmptySuccess(const Parameters& inputs, Channel& channel) {
  return channel.AnswerSuccess(inputs.CreateEmptyParameters());
}

}  // namespace ZYL
