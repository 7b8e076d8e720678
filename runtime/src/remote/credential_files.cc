// Credential and TLS files: present, readable, and of their kind.
#include "remote/credential_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zylruntime::remote {

namespace {

// Credentials and certificates are a few kilobytes; a chain a few dozen.
constexpr off_t kMaxFileBytes = 1 << 20;

// Reads errno as it stands, so it must come right after the call that failed, before another one
// can change it.
std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

// The text of `path`, `what` naming it in the error.
bool ReadSmallFile(const std::string& path, const std::string& what, std::string* text,
                   std::string* error) {
  const std::string named = what + " \"" + path + "\"";
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &status) != 0) {
    *error = named + (errno == ENOENT ? " does not exist" : " cannot be read: " + ErrnoText());
    return false;
  }
  // Tested before the file is opened: opening a named pipe would block until something writes to
  // it.
  if (!S_ISREG(status.st_mode)) {
    *error = named + " is not a file";
    return false;
  }
  // Exactly 1048576 bytes still pass; a larger file is refused before any of it is read.
  if (status.st_size > kMaxFileBytes) {
    *error = named + " is too large (" + std::to_string(status.st_size) + " bytes)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = named + " cannot be read: " + ErrnoText();
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (text->empty()) {
    *error = named + " is empty";
    return false;
  }
  return true;
}

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A user seed: "SU" then 56 more base32 characters, alone on a line.
bool HoldsUserSeed(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Spaces around the seed and the carriage return of a CRLF line do not count towards its
    // length.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string_view seed = std::string_view(line).substr(start);
    if (seed.size() != 58 || seed.substr(0, 2) != "SU") continue;
    // Base32 has no 0, 1, 8, 9 or lower-case letters, so one of these rules the line out. Only the
    // seed's shape is tested here; its checksum is not decoded.
    if (seed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string_view::npos)
      return true;
  }
  return false;
}

// One row of the table in CheckCredentialFiles. `path` points into the caller's options, and
// `valid` is a plain function pointer, so a row's lambda can capture nothing.
struct FileCheck {
  const std::string* path;
  const char* what;
  const char* fault;  // when the test below fails
  bool (*valid)(const std::string& text);
};

}  // namespace

// Checks first which options need each other, without touching the disk, then each named file in
// the table's order. The first failure ends it and is the one reported; on success `error` is left
// alone.
bool CheckCredentialFiles(const RemoteOptions& options, std::string* error) {
  if (!options.nkey_seed_file.empty() && options.nkey_public.empty()) {
    *error = "the nkey seed file \"" + options.nkey_seed_file +
             "\" needs its public key (ZYL_NATS_NKEY)";
    return false;
  }
  // The two differ only when one is given without the other; both or neither pass.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    *error = options.tls_cert.empty()
                 ? "the TLS key \"" + options.tls_key + "\" needs its certificate (--tls-cert)"
                 : "the TLS certificate \"" + options.tls_cert + "\" needs its key (--tls-key)";
    return false;
  }
  const FileCheck checks[] = {
      {&options.user_file, "the user file", "does not hold user:password",
       [](const std::string& text) {
         const std::size_t colon = text.find(':');
         // The colon must be on the first line, after at least one character. Without a newline
         // find gives npos, the largest value, so "ann:pw" passes (3 < npos), while "ann\n:pw"
         // fails (4 is not below 3).
         return colon != std::string::npos && colon != 0 && colon < text.find('\n');
       }},
      {&options.creds_file, "the credentials file", "holds no user JWT and nkey seed",
       [](const std::string& text) {
         return Holds(text, "-----BEGIN NATS USER JWT-----") && HoldsUserSeed(text);
       }},
      {&options.nkey_seed_file, "the nkey seed file", "holds no user seed (SU...)", &HoldsUserSeed},
      {&options.tls_ca, "the TLS CA file", "holds no PEM certificate",
       [](const std::string& text) { return Holds(text, "-----BEGIN CERTIFICATE-----"); }},
      {&options.tls_cert, "the TLS certificate", "holds no PEM certificate",
       [](const std::string& text) { return Holds(text, "-----BEGIN CERTIFICATE-----"); }},
      {&options.tls_key, "the TLS key", "holds no PEM private key",
       [](const std::string& text) {
         // Looked for in two pieces because a key type may stand between them, as in "BEGIN EC
         // PRIVATE KEY".
         return Holds(text, "-----BEGIN ") && Holds(text, "PRIVATE KEY-----");
       }},
  };
  for (const FileCheck& check : checks) {
    // An empty path is an option not given, so with none set the check passes.
    if (check.path->empty()) continue;
    std::string text;
    if (!ReadSmallFile(*check.path, check.what, &text, error)) return false;
    if (!check.valid(text)) {
      *error = std::string(check.what) + " \"" + *check.path + "\" " + check.fault;
      return false;
    }
  }
  return true;
}

}  // namespace zylruntime::remote
