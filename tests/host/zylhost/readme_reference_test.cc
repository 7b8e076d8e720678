// The README's function reference follows the function table: every function
// has its row (name and version) and an example to paste and run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Readme() {
  std::ifstream file(std::string(ZYL_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ReadmeReference, DocumentsEveryFunctionWithAnExample) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty());
  const std::size_t reference = readme.find("## Function reference");
  ASSERT_NE(reference, std::string::npos);
  const std::string section = readme.substr(reference);
  struct Row {
    const char* name;
    int version;
  };
  const Row rows[] = {
#define ZYL_FUNCTION(name, version, Class) {#name, version},
#include "module/functions.def"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string table_row =
        "| `" + std::string(row.name) + "` " + std::to_string(row.version) + " |";
    EXPECT_NE(section.find(table_row), std::string::npos) << "no row " << table_row;
    // A command line, or a line of a script for run.
    EXPECT_TRUE(readme.find(" call " + std::string(row.name)) != std::string::npos ||
                readme.find("{\"call\":\"" + std::string(row.name) + "\"") != std::string::npos)
        << "no example";
  }
}

}  // namespace
