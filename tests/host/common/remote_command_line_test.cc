// The NATS options both programs read: the environment that stands in for
// them, and the host names that could not be named again.
#include "host/common/remote_command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

zylhost::Environment Only(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(RemoteEnvironment, NatsUrlStandsInForNatsOnlyWhenItIsNotGiven) {
  struct Case {
    std::vector<std::string> flag;  // --nats's servers, empty: not given
    std::optional<std::string> nats_url;
    std::vector<std::string> urls;
    std::string refused;  // the start of the reason, empty: none
  };
  const Case cases[] = {
      {{}, std::nullopt, {}, ""},
      {{}, "", {}, ""},  // set but empty, as the NATS tools take it: unset
      {{}, "nats://a:4222,tls://b", {"nats://a:4222", "tls://b"}, ""},
      {{"nats://flag:1"}, "nats://env:2", {"nats://flag:1"}, ""},
      {{"nats://flag:1"}, "http://bad", {"nats://flag:1"}, ""},  // never read under a flag
      {{}, "http://bad", {"http://bad"}, "NATS_URL: \"http://bad\" is not a NATS server"},
      {{}, ",", {}, "NATS_URL needs URL[,URL...]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.nats_url.value_or("(unset)"));
    zylhost::RemoteCommandLine remote;
    remote.urls = test.flag;
    std::map<std::string, std::string> variables;
    if (test.nats_url) variables["NATS_URL"] = *test.nats_url;
    const std::optional<std::string> refused =
        zylhost::ApplyRemoteEnvironment(remote, Only(variables));
    EXPECT_EQ(refused.value_or("").substr(0, test.refused.size()), test.refused);
    EXPECT_EQ(refused.has_value(), !test.refused.empty()) << refused.value_or("");
    if (!refused) {
      EXPECT_EQ(remote.urls, test.urls);
    }
  }
}

TEST(RemoteEnvironment, NatsCredsComesBelowEveryCredentialGiven) {
  // The runtime's fill reads the process's environment: set it for the test.
  ASSERT_EQ(setenv("NATS_CREDS", "/env/nats.creds", 1), 0);
  zylhost::RemoteCommandLine none;
  EXPECT_EQ(zylhost::ToRemoteOptions(none, true).creds_file, "/env/nats.creds");
  zylhost::RemoteCommandLine creds;
  creds.creds_file = "/flag/host.creds";
  EXPECT_EQ(zylhost::ToRemoteOptions(creds, true).creds_file, "/flag/host.creds");
  zylhost::RemoteCommandLine user;
  user.user_file = "/flag/host.user";
  EXPECT_EQ(zylhost::ToRemoteOptions(user, true).creds_file, "");
  ASSERT_EQ(setenv("ZYL_NATS_CREDS", "/zyl/host.creds", 1), 0);
  EXPECT_EQ(zylhost::ToRemoteOptions(none, true).creds_file, "/zyl/host.creds");
  unsetenv("ZYL_NATS_CREDS");
  unsetenv("NATS_CREDS");
}

TEST(RemoteHostName, RefusesWhatNoHostSlashNodeCouldNameAgain) {
  const std::pair<std::string, bool> cases[] = {
      {"hostA", true},
      {"web-1.example", true},  // percent-encoded in subjects: still reachable
      {"h*>%", true},
      {std::string(128, 'h'), true},
      {std::string(129, 'h'), false},
      {"a/b", false},
      {"/", false},
      {"a b", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\x7f"), false},
  };
  for (const auto& [host, usable] : cases) {
    SCOPED_TRACE(host);
    zylhost::RemoteCommandLine remote;
    const std::optional<std::string> refused = zylhost::ApplyRemoteOption("--host", host, remote);
    EXPECT_EQ(!refused.has_value(), usable) << refused.value_or("");
    EXPECT_EQ(remote.host, usable ? host : "");
  }
}

}  // namespace
