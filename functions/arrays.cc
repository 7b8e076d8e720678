// zylParametersConcat, zylParametersLength, zylParametersPop,
// zylParametersPush and zylParametersReverse. Records are moved, never copied,
// wherever a list changes.
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "functions/base/answers.h"
#include "functions/records.h"

namespace ZYL {

namespace {

// Built on each use: the module keeps no objects of static storage.
VelUnicodeString ElementType() { return VelUnicodeString(Parameters::kElementType); }

std::vector<Parameters> ReadArray(const Parameters& inputs, const char* key) {
  std::vector<Parameters> list;
  inputs.ReadParametersArray(key, ElementType(), list);
  return list;
}

}  // namespace

long ParametersConcat::OnCall(const Parameters& inputs, Channel& channel) {
  std::vector<Parameters> first = ReadArray(inputs, "p1");
  std::vector<Parameters> second = ReadArray(inputs, "p2");
  first.insert(first.end(), std::make_move_iterator(second.begin()),
               std::make_move_iterator(second.end()));
  AnswerProperty(inputs, channel, "result", first);
  return 0;
}

long ParametersLength::OnCall(const Parameters& inputs, Channel& channel) {
  const std::vector<Parameters> list = ReadArray(inputs, "array");
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteUint32("length", static_cast<unsigned int>(list.size()));
  channel.AnswerSuccess(answer);
  return 0;
}

long ParametersPop::OnCall(const Parameters& inputs, Channel& channel) {
  std::vector<Parameters> list = ReadArray(inputs, "array");
  if (list.empty()) {
    AnswerErrorPair(inputs, channel, -1, "The parameters array is empty");
    return E_FAIL;
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteParameters("param", list.back());
  list.pop_back();
  answer.WriteParametersArray("result", ElementType(), list);
  channel.AnswerSuccess(answer);
  return 0;
}

long ParametersPush::OnCall(const Parameters& inputs, Channel& channel) {
  std::vector<std::unique_ptr<Parameters>> list;
  inputs.ReadParametersArray("array", ElementType(), list);
  std::unique_ptr<Parameters> param;
  inputs.ReadParameters("param", param);
  // An absent "param" is the empty record, like every absent input.
  list.push_back(param ? std::move(param)
                       : std::make_unique<Parameters>(inputs.CreateEmptyParameters()));
  // "param" goes one level deeper than the input held it. Past what a write
  // may build, that is an error answer, never a success without the records.
  Parameters answer = inputs.CreateEmptyParameters();
  if (WriteProperty(answer, "result", list) < 0) {
    AnswerTooDeep(inputs, channel);
    return E_FAIL;
  }
  channel.AnswerSuccess(answer);
  return 0;
}

long ParametersReverse::OnCall(const Parameters& inputs, Channel& channel) {
  std::vector<Parameters> list = ReadArray(inputs, "array");
  if (list.empty()) {
    AnswerErrorPair(inputs, channel, -1, "Array is empty");
    return E_FAIL;
  }
  for (std::size_t i = 0, j = list.size() - 1; i < j; ++i, --j) std::swap(list[i], list[j]);
  AnswerProperty(inputs, channel, "result", list);
  return 0;
}

}  // namespace ZYL
