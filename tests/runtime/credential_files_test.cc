// The credential and TLS files are checked before the client reads them,
// so that a bad one is named with its fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "remote/credential_files.h"

namespace {

using zylruntime::RemoteOptions;
using zylruntime::remote::CheckCredentialFiles;

class CredentialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/zyl-creds-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

constexpr char kSeed[] = "SUAMLK2ZNL35WSMW37E7UD4VZ7ELPKW7DHC3BWBSD2GCZ7IUQQXZIORRBU";
constexpr char kCert[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
constexpr char kKey[] = "-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n";

TEST_F(CredentialFiles, EachBadFileIsNamedWithItsFault) {
  const std::string cert = File("cert.pem", kCert);
  const std::string key = File("key.pem", kKey);
  const std::string creds = File("user.creds", std::string("-----BEGIN NATS USER JWT-----\neyJ0\n"
                                                           "------END NATS USER JWT------\n\n"
                                                           "-----BEGIN USER NKEY SEED-----\n") +
                                                   kSeed + "\n------END USER NKEY SEED------\n");
  const std::string seed = File("user.nk", std::string(kSeed) + "\n");
  const std::string text = File("notes.txt", "hello\n");
  const std::string empty = File("empty", "");
  const std::string missing = dir_ + "/missing.pem";
  struct Case {
    std::string RemoteOptions::*field;
    std::string path;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {&RemoteOptions::user_file, File("ok.user", "hostA:pw\n"), ""},
      {&RemoteOptions::user_file, text,
       "the user file \"" + text + "\" does not hold user:password"},
      {&RemoteOptions::user_file, missing, "the user file \"" + missing + "\" does not exist"},
      {&RemoteOptions::user_file, dir_, "the user file \"" + dir_ + "\" is not a file"},
      {&RemoteOptions::user_file, empty, "the user file \"" + empty + "\" is empty"},
      {&RemoteOptions::creds_file, creds, ""},
      {&RemoteOptions::creds_file, seed,
       "the credentials file \"" + seed + "\" holds no user JWT and nkey seed"},
      {&RemoteOptions::nkey_seed_file, seed, ""},
      {&RemoteOptions::nkey_seed_file, cert,
       "the nkey seed file \"" + cert + "\" holds no user seed (SU...)"},
      {&RemoteOptions::tls_ca, cert, ""},
      {&RemoteOptions::tls_ca, key, "the TLS CA file \"" + key + "\" holds no PEM certificate"},
      {&RemoteOptions::tls_ca, missing, "the TLS CA file \"" + missing + "\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RemoteOptions options;
    options.*c.field = c.path;
    options.nkey_public = "UABC";
    std::string error;
    EXPECT_EQ(CheckCredentialFiles(options, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }

  // The certificate and key go as a pair, each of its kind.
  struct Pair {
    std::string cert, key, error;
  };
  const Pair pairs[] = {
      {cert, key, ""},
      {key, key, "the TLS certificate \"" + key + "\" holds no PEM certificate"},
      {cert, cert, "the TLS key \"" + cert + "\" holds no PEM private key"},
      {cert, "", "the TLS certificate \"" + cert + "\" needs its key (--tls-key)"},
  };
  for (const Pair& pair : pairs) {
    RemoteOptions options;
    options.tls_cert = pair.cert;
    options.tls_key = pair.key;
    std::string error;
    EXPECT_EQ(CheckCredentialFiles(options, &error), pair.error.empty()) << pair.error;
    EXPECT_EQ(error, pair.error);
  }
  RemoteOptions seed_alone;
  seed_alone.nkey_seed_file = seed;
  std::string error;
  EXPECT_FALSE(CheckCredentialFiles(seed_alone, &error));
  EXPECT_EQ(error, "the nkey seed file \"" + seed + "\" needs its public key (ZYL_NATS_NKEY)");
}

TEST(NatsUrls, OnlyNatsAndTlsSchemesAreServers) {
  const std::pair<const char*, const char*> cases[] = {
      {"nats://127.0.0.1:4222", nullptr},
      {"tls://nats.example:4443", nullptr},
      {"nats://user:pw@10.0.0.1", nullptr},
      {"http://127.0.0.1:4222",
       "\"http://127.0.0.1:4222\" is not a NATS server address: it must start nats:// or tls://"},
      {"ws://127.0.0.1:8080",
       "\"ws://127.0.0.1:8080\" is not a NATS server address: it must start nats:// or tls://"},
      {"127.0.0.1:4222",
       "\"127.0.0.1:4222\" is not a NATS server address: it must start nats:// or tls://"},
      {"nats://", "\"nats://\" names no server after nats://"},
      {"nats://host/path", "\"nats://host/path\" names no server after nats://"},
  };
  for (const auto& [url, error] : cases) {
    const std::optional<std::string> unusable = zylruntime::UnusableNatsUrl(url);
    EXPECT_EQ(unusable.value_or(""), error ? error : "") << url;
  }
}

}  // namespace
