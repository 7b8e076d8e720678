// Helpers shared by the tests of ZYL::Parameters.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "zyl/parameters.h"

namespace ZYL::test_support {

// The record of a JSON text that must import.
inline Parameters FromJson(std::string_view text) {
  Parameters record;
  std::string error;
  EXPECT_TRUE(record.ImportFromUtf8(text, &error)) << text << ": " << error;
  return record;
}

// The bytes of tests/data/json/`name`.
inline std::string ReadJsonDataFile(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA_DIR) + "/json/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ZYL::test_support
