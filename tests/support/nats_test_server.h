// A nats-server of a test's own: on 127.0.0.1, a port the system picks,
// an optional configuration text, started and stopped by pid within bounds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zylnettest {

class NatsTestServer {
 public:
  // Starts the server with `config` (nats-server configuration text, may be
  // empty) and waits until it listens; throws when it does not within 10 s.
  explicit NatsTestServer(const std::string& config = "") {
    char dir_template[] = "/tmp/zyl-nats-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = dir_template;
    std::ofstream(dir_ + "/server.conf") << config << "\n";
    Spawn("-1");
  }
  NatsTestServer(const NatsTestServer&) = delete;
  NatsTestServer& operator=(const NatsTestServer&) = delete;
  ~NatsTestServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& url() const { return url_; }
  const std::string& dir() const { return dir_; }

  // SIGTERM, then SIGKILL when it has not ended within 5 s.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // Stops the process for `down` (SIGSTOP, SIGCONT): its clients' links
  // stay open and silent.
  void Freeze(std::chrono::milliseconds down) {
    Pause();
    std::this_thread::sleep_for(down);
    Resume();
  }
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }

  // Stops the server and starts it again on the same port, with the same
  // configuration: its clients lose it, then find it where it was.
  void Restart(std::chrono::milliseconds down) {
    const std::string port = url_.substr(url_.rfind(':') + 1);
    Stop();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored))
      if (entry.path().extension() == ".ports") std::filesystem::remove(entry.path(), ignored);
    std::this_thread::sleep_for(down);
    url_.clear();
    Spawn(port);
  }

 private:
  // Starts nats-server on `port` ("-1": one the system picks) and waits until
  // it listens; throws when it does not within 10 s.
  void Spawn(const std::string& port) {
    const std::string config_path = dir_ + "/server.conf";
    std::vector<std::string> arguments = {"nats-server",      "-a", "127.0.0.1", "-p",       port,
                                          "--ports_file_dir", dir_, "-c",        config_path};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/server.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&pid_, "nats-server", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start nats-server");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (url_.empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error("nats-server did not start: see " + log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      url_ = ReadClientUrl();
    }
  }

  // The client URL from the ports file the server writes once it listens.
  std::string ReadClientUrl() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().extension() != ".ports") continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      const std::size_t start = text.find("nats://");
      if (start == std::string::npos) continue;
      const std::size_t end = text.find('"', start);
      if (end == std::string::npos) continue;
      return text.substr(start, end - start);
    }
    return {};
  }

  std::string dir_;
  std::string url_;
  pid_t pid_ = 0;
};

}  // namespace zylnettest
