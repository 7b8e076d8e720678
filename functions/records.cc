// zylEchoParameters, zylParametersAreEquals, zylParametersFilter,
// zylParametersExportToString and zylParametersImportFromString.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "functions/base/answers.h"
#include "functions/records.h"

namespace ZYL {

namespace {

// A difference line keeps at most this many bytes at either end. The value
// part of a line is already cut short, so only a long JSON Pointer path is
// ever shortened, in its middle: the answer stays within about 40 KB however
// long the names or deep the nesting, where 100 full paths could make it many
// times larger than the records compared.
constexpr std::size_t kKeptAtEachEnd = 200;
constexpr char kElided[] = "\u2026";

// `at` moved back to the start of the UTF-8 character it is in.
std::size_t CharacterStart(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U)
    --at;
  return at;
}

VelUnicodeString ElideMiddle(const VelUnicodeString& line) {
  const std::string& text = line.Utf8();
  if (text.size() <= 2 * kKeptAtEachEnd + sizeof(kElided)) return line;
  const std::size_t head = CharacterStart(text, kKeptAtEachEnd);
  const std::size_t tail = CharacterStart(text, text.size() - kKeptAtEachEnd);
  return VelUnicodeString(text.substr(0, head) + kElided + text.substr(tail));
}

}  // namespace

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
  for (VelUnicodeString& line : differences) line = ElideMiddle(line);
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
