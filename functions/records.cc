// zylEchoParameters, zylParametersAreEquals, zylParametersFilter,
// zylParametersExportToString and zylParametersImportFromString.
#include <memory>
#include <vector>

#include "functions/base/answers.h"
#include "functions/records.h"

namespace ZYL {

long EchoParameters::OnCall(const Parameters& inputs, Channel& channel) {
  return channel.AnswerSuccess(inputs);
}

long ParametersAreEquals::OnCall(const Parameters& inputs, Channel& channel) {
  std::unique_ptr<Parameters> lhs;
  std::unique_ptr<Parameters> rhs;
  inputs.ReadParameters("lhs", lhs);
  inputs.ReadParameters("rhs", rhs);
  // An absent side compares as the empty record, like every absent input.
  const Parameters empty = inputs.CreateEmptyParameters();
  const Parameters& left = lhs ? *lhs : empty;
  const Parameters& right = rhs ? *rhs : empty;
  if (left == right) return channel.AnswerSuccess(inputs.CreateEmptyParameters());

  Parameters answer = inputs.CreateEmptyParameters();
  std::vector<VelUnicodeString> differences;
  ParametersHelper::FindDifferences("", left, right, differences);
  answer.WriteStringArray("differences", differences);
  channel.AnswerError(answer);
  return E_FAIL;
}

long ParametersFilter::OnCall(const Parameters& inputs, Channel& channel) {
  Parameters filtered = inputs.CreateEmptyParameters();
  inputs.ReadParameters("parameter", filtered);
  std::vector<VelUnicodeString> filter;
  inputs.ReadStringArray("filter", filter);
  for (const VelUnicodeString& name : filter) {
    if (!filtered.RemoveProperty(name)) {
      AnswerErrorPair(inputs, channel, -1, "property " + name + " not found into the parameter");
      return E_FAIL;
    }
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteParameters("filteredParameters", filtered);
  channel.AnswerSuccess(answer);
  return 0;
}

long ParametersExportToString::OnCall(const Parameters& inputs, Channel& channel) {
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("string", inputs.ExportToString());
  return channel.AnswerSuccess(answer);
}

long ParametersImportFromString::OnCall(const Parameters& inputs, Channel& channel) {
  VelUnicodeString text;
  inputs.ReadString("string", text);
  Parameters imported = inputs.CreateEmptyParameters();
  if (imported.ImportFromString(text)) return channel.AnswerSuccess(imported);
  return AnswerErrorPair(inputs, channel, 1, "ZYL::Parameters::ImportFromString failed");
}

}  // namespace ZYL
