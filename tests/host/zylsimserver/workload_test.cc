// WorkloadRunner where no thread can start: the workload is refused, the
// server goes on, and what it had counted in is given back.
#include "host/zylsimserver/workload.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/zylsimserver/line_writer.h"
#include "zyl/parameters.h"

namespace {

// Runs in a child process: its writers start first, then its user may start
// no more threads (root drops to "nobody", whose limit it can then not pass).
[[noreturn]] void OfferWithoutThreads(int err) {
  dup2(err, 2);
  {
    zylsim::Console console;
    zylsim::WorkloadLimits limits;
    limits.workloads = 1;
    zylsim::WorkloadRunner runner(limits, console);
    const rlimit none{0, 0};
    if ((geteuid() == 0 &&
         (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(3);
    }
    ZYL::Parameters message;
    message.ImportFromUtf8(R"({"cpuUse":0.5,"ramUseInMB":0,"duration":600.0})");
    // Twice: the first refusal must not leave its place counted.
    runner.Offer(1, message);
    runner.Offer(2, message);
  }
  _exit(0);
}

TEST(WorkloadRunner, AThreadThatCannotStartRefusesTheWorkload) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) OfferWithoutThreads(err[1]);
  close(err[1]);
  std::string text;
  char buffer[4096];
  pollfd polled{err[0], POLLIN, 0};
  for (int round = 0; round < 200 && poll(&polled, 1, 50) >= 0; ++round) {
    if ((polled.revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t got = read(err[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string refusal = " refused a workload: its thread cannot start: ";
  const std::size_t first = text.find("zylsimserver: server 1" + refusal);
  EXPECT_EQ(first, 0u) << text;
  EXPECT_NE(text.find("zylsimserver: server 2" + refusal, first), std::string::npos) << text;
}

}  // namespace
