// NATS_URL in the zylhost command line: it stands in for --nats where --nats
// could stand, and nowhere else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/zylhost/command_line.h"

namespace {

std::optional<std::string> NatsUrl;

std::optional<std::string> Environment(const std::string& name) {
  return name == "NATS_URL" ? NatsUrl : std::nullopt;
}

using Urls = std::vector<std::string>;

TEST(ZylhostCommandLine, NatsUrlStandsInForNatsWhereNatsCouldStand) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> nats_url;
    std::optional<std::vector<std::string>> urls;  // none: refused
  };
  const Case cases[] = {
      {{"call", "zylDate"}, "nats://env:1", Urls{"nats://env:1"}},
      {{"--nats", "nats://flag:2", "call", "zylDate"}, "nats://env:1", Urls{"nats://flag:2"}},
      {{"serve"}, "nats://env:1", Urls{"nats://env:1"}},
      {{"serve"}, std::nullopt, std::nullopt},
      {{"serve"}, "", std::nullopt},
      {{"run", "-"}, "http://bad", std::nullopt},
      // list and describe take no --nats: a bad NATS_URL is none of theirs.
      {{"list"}, "http://bad", Urls{}},
      {{"describe", "zylDate"}, "http://bad", Urls{}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.front() + " with NATS_URL " + test.nats_url.value_or("(unset)"));
    NatsUrl = test.nats_url;
    std::string error;
    const std::optional<zylhost::CommandLine> line =
        zylhost::ParseCommandLine(test.arguments, &error, &Environment);
    if (!test.urls) {
      EXPECT_FALSE(line);
      EXPECT_NE(error.find(test.nats_url && !test.nats_url->empty() ? "NATS_URL" : "--nats URL"),
                std::string::npos)
          << error;
    } else {
      ASSERT_TRUE(line) << error;
      EXPECT_EQ(line->remote.urls, *test.urls);
    }
  }
}

}  // namespace
