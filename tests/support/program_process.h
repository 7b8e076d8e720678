// One of the built programs (build/bin) run as a shell user runs it: shell
// words and redirections, standard output and standard error apart, the
// exit status as the shell reports it, signals sent to the program itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace zyltest {

struct ProgramOutcome {
  int exit_status = -1;  // 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
  long peak_kib = 0;  // the program's peak resident memory, once it has ended
};

class ProgramProcess {
 public:
  // Starts `ZYL_BIN_DIR/PROGRAM ARGUMENTS` (PROGRAM itself when it is an
  // absolute path) through the shell, which then becomes the program (exec),
  // with `stdin_text` on standard input.
  ProgramProcess(const std::string& program, const std::string& arguments,
                 const std::string& stdin_text = "") {
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    const std::string path =
        program.rfind('/', 0) == 0 ? program : std::string(ZYL_BIN_DIR) + "/" + program;
    const std::string command = "exec " + path + " " + arguments;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // The texts are small: they fit in the pipe before the program reads.
    if (!stdin_text.empty() && write(in[1], stdin_text.data(), stdin_text.size()) < 0) {
      std::perror("write");
    }
    close(in[1]);
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  pid_t pid() const { return pid_; }

  // The next line of standard output, without its newline, once it has come
  // (at most `limit`); what was read stays in the outcome too.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t newline = outcome_.out.find('\n', line_start_);
      if (newline != std::string::npos) {
        std::string line = outcome_.out.substr(line_start_, newline - line_start_);
        line_start_ = newline + 1;
        return line;
      }
      if (!Pump(deadline)) return std::nullopt;
    }
  }

  // True once standard error holds `text` (at most `limit`).
  bool WaitForError(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outcome_.err.find(text) == std::string::npos) {
      if (!Pump(deadline)) return false;
    }
    return true;
  }

  // What standard error held so far, as the Wait* calls read it.
  const std::string& err_so_far() const { return outcome_.err; }

  // True once the program runs a thread named `name` (at most `limit`).
  bool WaitForThread(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
      }
      usleep(10 * 1000);
    }
    return false;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // Reads both outputs to their end and waits for the program, at most
  // `limit`; then kills it, and the exit status is -1.
  ProgramOutcome Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Pump(deadline)) {
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      usleep(10 * 1000);
    }
    waited_ = true;
    if (status != -1 && WIFEXITED(status)) outcome_.exit_status = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) outcome_.exit_status = 128 + WTERMSIG(status);
    if (status != -1) outcome_.peak_kib = usage.ru_maxrss;
    return outcome_;
  }

 private:
  // Reads what has come on either output; false once both have ended or the
  // deadline has passed.
  bool Pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    Drain(fds[0], out_, outcome_.out);
    Drain(fds[1], err_, outcome_.err);
    return true;
  }

  static void Drain(const pollfd& polled, int& fd, std::string& text) {
    if (polled.fd < 0 || polled.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  std::size_t line_start_ = 0;
  ProgramOutcome outcome_;
};

// Runs the program to its end.
inline ProgramOutcome RunProgram(const std::string& program, const std::string& arguments,
                                 const std::string& stdin_text = "") {
  ProgramProcess process(program, arguments, stdin_text);
  return process.Wait();
}

// How many times `part` occurs in `text` (an output), overlaps counted.
inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

}  // namespace zyltest
