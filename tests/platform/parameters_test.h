// Helpers shared by the tests of ZYL::Parameters.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "recording_channel.h"
#include "zyl/parameters.h"

namespace ZYL::test_support {

// The bytes of tests/data/json/`name`.
inline std::string ReadJsonDataFile(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA_DIR) + "/json/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ZYL::test_support
