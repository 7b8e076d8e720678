// The shapes of answers that functions share: a success record made on the
// input record holding one property, and the {"errorCode", "error"} pair of an
// error answer.
//
// What OnCall returns after answering, one rule for every function: each
// helper returns the status of the answer it sent, and OnCall's own return
// shows which of three results its contract gives:
//   return AnswerProperty(...);            the answer's status, passed on
//   AnswerProperty(...); return 0;         0: the contract ignores that status
//   AnswerErrorPair(...); return E_FAIL;   a failure, after its error answer
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZYLCommandBinder.h"
#include "functions/base/status.h"

namespace ZYL {

// The type of "errorCode" in every error record: a 32-bit integer.
using ErrorCode = std::int32_t;

// Writes `value` under `key` with the write of its type. Every overload is
// exact: a type without one (unsigned, size_t) does not compile rather than
// being converted.
inline long WriteProperty(Parameters& record, const char* key, bool value) {
  return record.WriteBool(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, int value) {
  return record.WriteInt32(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, double value) {
  return record.WriteDouble(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, const char* value) {
  return record.WriteString(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, const std::string& value) {
  return record.WriteString(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, const VelUnicodeString& value) {
  return record.WriteString(key, value);
}
inline long WriteProperty(Parameters& record, const char* key,
                          const std::vector<std::uint64_t>& value) {
  return record.WriteUint64Array(key, value);
}
inline long WriteProperty(Parameters& record, const char* key, const Parameters& value) {
  return record.WriteParameters(key, value);
}
// Arrays of records, with their element type.
inline long WriteProperty(Parameters& record, const char* key,
                          const std::vector<Parameters>& value) {
  return record.WriteParametersArray(key, VelUnicodeString(Parameters::kElementType), value);
}
inline long WriteProperty(Parameters& record, const char* key,
                          const std::vector<std::unique_ptr<Parameters>>& value) {
  return record.WriteParametersArray(key, VelUnicodeString(Parameters::kElementType), value);
}

// Answers success with {key: value}, a record made on the input record;
// returns the answer's status.
template <class Value>
long AnswerProperty(const Parameters& inputs, Channel& channel, const char* key,
                    const Value& value) {
  Parameters answer = inputs.CreateEmptyParameters();
  WriteProperty(answer, key, value);
  return channel.AnswerSuccess(answer);
}

// Answers success with an empty record made on the input record; returns the
// answer's status.
inline long AnswerEmptySuccess(const Parameters& inputs, Channel& channel) {
  return channel.AnswerSuccess(inputs.CreateEmptyParameters());
}

// Answers {"errorCode": code, "error": text} with AnswerError; returns the
// answer's status.
template <class Text>
long AnswerErrorPair(const Parameters& inputs, Channel& channel, ErrorCode code, const Text& text) {
  Parameters error = inputs.CreateEmptyParameters();
  error.WriteInt32("errorCode", code);
  WriteProperty(error, "error", text);
  return channel.AnswerError(error);
}

// The code of the error answered in place of an answer that cannot hold its
// records: they would nest deeper than a write may build.
inline constexpr ErrorCode kTooDeepCode = -2;

// Answers that error, {"errorCode": kTooDeepCode, "error": …}, as
// AnswerErrorPair does; returns the answer's status.
inline long AnswerTooDeep(const Parameters& inputs, Channel& channel) {
  return AnswerErrorPair(
      inputs, channel, kTooDeepCode,
      "answer nested deeper than " + std::to_string(Parameters::kMaxWriteDepth) + " levels");
}

// The code of the error a pool-using function answers on a node that had no
// pool data under "ZYLUtilities" when its object was made. A host that keeps
// to the contract never sees it: it makes such objects only once the pool
// data is there. Answering beats dereferencing the null it would otherwise
// reach.
inline constexpr ErrorCode kNoPoolDataCode = -3;

// Answers {"errorCode": kNoPoolDataCode, "error": …}, as AnswerErrorPair
// does, and returns E_FAIL.
inline long AnswerNoPoolData(const Parameters& inputs, Channel& channel) {
  AnswerErrorPair(inputs, channel, kNoPoolDataCode, "the node has no pool data \"ZYLUtilities\"");
  return E_FAIL;
}

}  // namespace ZYL
