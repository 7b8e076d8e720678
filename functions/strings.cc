// zylStringConcat, zylStringContains, zylStringStartWith, zylStringEndWith
// and zylStringSplit.
#include "functions/strings.h"

#include "functions/base/answers.h"

namespace ZYL {

namespace {

// The value the code here takes as "no match" from SearchSubString. Position 0 is a match at the
// very start, so results are compared with this constant and not tested for being nonzero.
constexpr int kNotFound = -1;

// The result of ReadString is dropped, so the callers report no failed read: they go on with
// whatever the text then holds, and it starts out empty.
VelUnicodeString ReadText(const Parameters& inputs, const char* key) {
  VelUnicodeString text;
  inputs.ReadString(key, text);
  return text;
}

}  // namespace

long StringConcat::OnCall(const Parameters& inputs, Channel& channel) {
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("concat", ReadText(inputs, "string1") + ReadText(inputs, "string2"));
  channel.AnswerSuccess(answer);
  return 0;
}

long StringContains::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString string = ReadText(inputs, "string");
  const int position = string.SearchSubString(ReadText(inputs, "search"), 0, VelSearchFirst);
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteBool("contains", position != kNotFound);
  // Written only on a match: cast to unsigned, -1 would go out as the index 4294967295.
  if (position != kNotFound) answer.WriteUint32("index", static_cast<unsigned int>(position));
  channel.AnswerSuccess(answer);
  return 0;
}

long StringStartWith::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString value = ReadText(inputs, "value");
  const int position = value.SearchSubString(ReadText(inputs, "start"), 0, VelSearchFirst);
  // The search gives the first occurrence, so a value that begins with the text yields exactly 0;
  // "xab" searched for "ab" yields 1 and answers false.
  AnswerProperty(inputs, channel, "startWith", position == 0);
  return 0;
}

long StringEndWith::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString value = ReadText(inputs, "value");
  const VelUnicodeString end = ReadText(inputs, "end");
  // Search only where an occurrence would reach the end: the first occurrence
  // from position 0 may be an earlier one ("abab" ends with "ab").
  const int tail = value.GetLengthInChar() - end.GetLengthInChar();
  // A negative tail means that the end is longer than the value; testing it first keeps a negative
  // start position out of the search. For "abab" and "ab" the tail is 4 - 2 = 2, and the search
  // from 2 finds 2.
  const bool ends = tail >= 0 && value.SearchSubString(end, tail, VelSearchFirst) == tail;
  AnswerProperty(inputs, channel, "endWith", ends);
  return 0;
}

long StringSplit::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString string = ReadText(inputs, "string");
  const VelUnicodeString delimiter = ReadText(inputs, "delimiter");
  const int position = string.SearchSubString(delimiter, 0, VelSearchFirst);
  VelUnicodeString before;
  VelUnicodeString after;
  if (position == kNotFound) {
    // The second part stays empty, so "ab" without a delimiter gives the same answer as "ab," cut
    // at its final comma.
    before = string;
  } else {
    const int length = string.GetLengthInChar();
    // The first character past the delimiter. "a=b=c" cut at "=" has position 1, skip 2 and length
    // 5: "a" comes before, and the 3 characters from 2 on, "b=c", after. Later delimiters stay in
    // the second part.
    const int skip = position + delimiter.GetLengthInChar();
    before = string.SubString(0, position);
    after = string.SubString(skip, length - skip);
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("before", before);
  answer.WriteString("after", after);
  channel.AnswerSuccess(answer);
  return 0;
}

}  // namespace ZYL
