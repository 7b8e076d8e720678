// Laying out a function's reference rows as aligned columns.
#include "host/zylhost/describe.h"

#include <algorithm>
#include <array>
#include <vector>

#include "host/zylhost/function_reference.h"
#include "host/zylhost/messages.h"

namespace zylhost {

namespace {

using Row = std::array<std::string, 4>;

// Each row indented by two, its columns two apart; the last is not padded.
std::string Columns(const std::vector<Row>& rows) {
  std::array<std::size_t, 4> width{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string text;
  for (const Row& row : rows) {
    // This space and the one put before each cell make the indent of two. Padding to the width
    // plus one, then the next cell's own space, makes the gap of two: in a column 4 wide, "ab" is
    // followed by 3 spaces and 1 more.
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A column empty in every row takes no room. Answers and errors fill three cells and leave
      // the fourth blank, so they share Row with the four-column inputs.
      if (width[i] == 0) continue;
      line += " " + row[i];
      if (i + 1 < row.size()) line.append(width[i] - row[i].size() + 1, ' ');
    }
    // Drops the padding left when a row's last cells are empty.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

}  // namespace

std::string DescribeFunction(std::string_view function, int version) {
  std::string text = std::string(function) + " " + std::to_string(version) + "\n";

  std::vector<Row> inputs;
  for (const InputRow& row : InputsOf(function)) {
    inputs.push_back(
        {Quote(row.key), std::string(TypeName(row.type)),
         row.default_text == kRequired ? "required" : "default " + std::string(row.default_text),
         std::string(row.meaning)});
  }
  // A function that reads its record as a whole has no single keys to tabulate, so this is tested
  // before an empty list is reported as "none".
  if (ReadsWholeRecord(function)) {
    for (const WholeRecordRow& row : kWholeRecordRows) {
      if (row.function == function)
        text += "inputs: " + std::string(row.meaning) + ", as a whole\n";
    }
  } else if (inputs.empty()) {
    text += "inputs: none\n";
  } else {
    text += "inputs (absent, or of another type: the default):\n" + Columns(inputs);
  }

  std::vector<Row> answers;
  for (const AnswerRow& row : kAnswerRows) {
    if (row.function != function) continue;
    // An empty key marks a row about the answer record itself.
    answers.push_back({row.key.empty() ? "the record" : Quote(row.key), std::string(row.type),
                       std::string(row.meaning), ""});
  }
  text += "success answer:\n" + Columns(answers);

  std::vector<Row> errors;
  for (const ErrorRow& row : kErrorRows) {
    if (row.function != function) continue;
    // An empty code prints as "-", and an empty text means that no answer comes. A text starting
    // with '{' is a record and is shown raw; quoting it would escape its JSON.
    errors.push_back({row.code.empty() ? "-" : std::string(row.code),
                      row.text.empty()     ? "no answer"
                      : row.text[0] == '{' ? std::string(row.text)
                                           : Quote(row.text),
                      std::string(row.meaning), ""});
  }
  text += errors.empty() ? "errors: none\n" : "errors:\n" + Columns(errors);
  return text;
}

}  // namespace zylhost
