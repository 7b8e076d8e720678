// The README's function reference follows the function table and the
// function reference that `zylhost describe` prints: every function has its
// row (name and version) and an example to paste and run, and its row names
// each input with its type and default, each answer property and each error
// text; zylHttpGet's codes are listed in both, every code its client can
// return and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "host/zylhost/function_reference.h"
#include "module/function_table.h"
#include "oz/http_client.h"

namespace {

std::string Readme() {
  std::ifstream file(std::string(ZYL_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The README writes negative numbers with a minus sign, the table with '-'.
std::string Plain(const std::string& text) {
  const std::string minus = "\u2212";
  std::string plain;
  std::size_t from = 0;
  for (std::size_t at = text.find(minus); at != std::string::npos; at = text.find(minus, from)) {
    plain.append(text, from, at - from).append("-");
    from = at + minus.size();
  }
  return plain.append(text, from, std::string::npos);
}

// `text` between two `mark`s, as the README writes names.
std::string Marked(std::string_view text, std::string_view mark) {
  return std::string(mark).append(text).append(mark);
}

// The function's table row with the header row of its table before it,
// where a column may say what holds for all its rows ("strings, absent: \"\"").
std::string RowOf(const std::string& section, const std::string& function, int version) {
  const std::string start = "| `" + function + "` " + std::to_string(version) + " |";
  const std::size_t row = section.find(start);
  if (row == std::string::npos) return "";
  const std::size_t header = section.rfind("\n| function |", row);
  const std::size_t header_end = section.find('\n', header + 1);
  return section.substr(header, header_end - header) + "\n" +
         section.substr(row, section.find('\n', row) - row);
}

TEST(ReadmeReference, DocumentsEveryFunctionAsTheReferenceDoes) {
  const std::string readme = Plain(Readme());
  ASSERT_FALSE(readme.empty());
  const std::size_t reference = readme.find("## Function reference");
  ASSERT_NE(reference, std::string::npos);
  const std::string section = readme.substr(reference);
  for (const zylmodule::FunctionRow& function : zylmodule::kFunctionTable) {
    SCOPED_TRACE(function.name);
    const std::string row = RowOf(section, std::string(function.name), function.version);
    ASSERT_FALSE(row.empty()) << "no row | `" << function.name << "` " << function.version << " |";
    // A command line, or a line of a script for run.
    EXPECT_TRUE(readme.find(std::string(" call ").append(function.name)) != std::string::npos ||
                readme.find(Marked(function.name, "\"").insert(0, "{\"call\":")) !=
                    std::string::npos)
        << "no example";
    for (const zylhost::InputRow& input : zylhost::InputsOf(function.name)) {
      SCOPED_TRACE(std::string(input.key));
      EXPECT_NE(row.find(Marked(input.key, "`")), std::string::npos) << row;
      EXPECT_NE(row.find(zylhost::TypeName(input.type)), std::string::npos) << row;
      const std::string default_text(input.default_text);
      const std::string said = default_text == zylhost::kRequired
                                   ? default_text
                                   : std::string("absent: ").append(default_text);
      EXPECT_NE(row.find(said), std::string::npos) << row;
    }
    for (const zylhost::AnswerRow& answer : zylhost::kAnswerRows) {
      if (answer.function != function.name || answer.key.empty()) continue;
      EXPECT_NE(row.find(Marked(answer.key, "\"")), std::string::npos) << row;
    }
    for (const zylhost::ErrorRow& error : zylhost::kErrorRows) {
      if (error.function != function.name || error.text.empty()) continue;
      EXPECT_NE(row.find(std::string(error.text)), std::string::npos) << row;
    }
  }
}

// Walks every result libcurl has, and numbers past them for a newer libcurl.
TEST(ReadmeReference, ListsEveryCodeZylHttpGetCanAnswer) {
  std::set<int> codes;
  for (int result = -1; result <= 200; ++result) {
    const int code = OZ::HttpClient::CodeOf(result);
    EXPECT_EQ(OZ::HttpClient::CodeOf(code), code) << result << " comes as " << code;
    if (code != 0) codes.insert(code);
  }
  std::set<int> described;
  for (const zylhost::ErrorRow& row : zylhost::kErrorRows) {
    if (row.function == "zylHttpGet" && !row.code.empty())
      described.insert(std::stoi(std::string(row.code)));
  }
  EXPECT_EQ(described, codes) << "zylHttpGet's rows in module/function_reference.def";

  const std::string readme = Readme();
  const std::size_t start = readme.find("`zylHttpGet` fetches only");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("```sh", start) - start);
  std::set<int> listed;
  const std::string item = "\n- `";
  for (std::size_t at = section.find(item); at != std::string::npos;
       at = section.find(item, at + 1)) {
    const std::size_t digits = at + item.size();
    if (section.find("` ", digits) == section.find_first_not_of("0123456789", digits))
      listed.insert(std::stoi(section.substr(digits)));
  }
  EXPECT_EQ(listed, codes) << "the README's list of zylHttpGet's codes";
}

}  // namespace
