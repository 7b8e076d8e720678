// zylhost call of zylHttpGet with a large body, from a loopback server: the
// answer line is written out as it is made, so that the process holds the
// body about once, and a line that cannot be written is said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/http_test_server.h"
#include "tests/support/program_process.h"
#include "tests/support/sanitized.h"
#include "zyl/parameters.h"

namespace {

// The sanitizers' own memory would be counted.
using zyltest::kSanitized;

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kChunks = 50;
constexpr std::size_t kBody = kChunk * kChunks;

// A chunk of the body, with bytes that the line escapes.
std::string Chunk() {
  std::string chunk(kChunk, 'z');
  for (std::size_t i = 0; i < kChunk; i += 4099) chunk[i] = i % 2 == 0 ? '"' : '\n';
  return chunk;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ZylhostHttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }
  void SetUp() override { server_.SetRoute("/large", {200, Chunk(), "", kChunks}); }

  std::string Call() const {
    return R"(call zylHttpGet '{"url":")" + server_.Url("/large") + R"(","timeout":60000}')";
  }

  zyltest::HttpTestServer server_{{}};
};

TEST_F(ZylhostHttpTest, PrintsALargeBodyHoldingItAboutOnce) {
  const std::string path =
      testing::TempDir() + "/zylhost_large_" + std::to_string(getpid()) + ".json";
  const zyltest::ProgramOutcome outcome = zyltest::RunProgram("zylhost", Call() + " > " + path);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  std::string body;
  for (std::size_t i = 0; i < kChunks; ++i) body += Chunk();
  ZYL::Parameters record;
  record.WriteString("response", body);
  EXPECT_TRUE(ReadAll(path) ==
              R"({"function":"zylHttpGet","version":1,"answer":"success","record":)" +
                  record.ExportToUtf8() + R"(,"status":0,"events":[]})" + "\n")
      << "the answer line differs";
  std::remove(path.c_str());
  // The body, once, and the process around it; the line escaped whole
  // beside it would take the body again and more.
  if (!kSanitized) {
    EXPECT_LE(static_cast<double>(outcome.peak_kib) * 1024, 1.5 * kBody);
  }
}

TEST_F(ZylhostHttpTest, SaysOnceThatALargeLineCannotBeWritten) {
  const zyltest::ProgramOutcome outcome = zyltest::RunProgram("zylhost", Call() + " > /dev/full");
  EXPECT_EQ(outcome.exit_status, 4);
  EXPECT_EQ(outcome.err, "zylhost: cannot write to standard output: no space left on device\n");
}

}  // namespace
