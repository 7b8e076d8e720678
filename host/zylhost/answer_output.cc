// Descriptor 1 duplicated and redirected.
#include "host/zylhost/answer_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/zylhost/messages.h"

namespace zylhost {

// Keeps a private descriptor for answer lines and sends other standard output to standard error.
// WriteLine locks, then Add gathers pieces in buffer_ and Flush hands them to WriteAll, which
// repeats until partial writes are complete. A failure leaves its reason in error_, which makes
// Add refuse further pieces.
bool WriteAll(int fd, std::string_view text, std::string* error) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write to standard output: " + SystemReason(n < 0 ? errno : EIO);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

AnswerOutput::AnswerOutput() {
  // At least 3, so the copy never takes a standard descriptor's number; close-on-exec keeps it
  // from programs started later.
  fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) {
    error_ = "cannot write to standard output: " + SystemReason(errno);
    return;
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

AnswerOutput::~AnswerOutput() {
  if (fd_ >= 0) close(fd_);
}

bool AnswerOutput::WriteLine(const std::string& line) {
  return WriteLine([&line](const zylplatform::TextPieces& write) { return write(line); });
}

bool AnswerOutput::WriteLine(const LineMaker& make) {
  std::lock_guard<std::timed_mutex> hold(lock_);
  // Tested before error_ is cleared, so the constructor's reason survives.
  if (fd_ < 0) return false;
  error_.clear();
  buffer_.clear();
  return make([this](std::string_view piece) { return Add(piece); }) && Add("\n") && Flush();
}

bool AnswerOutput::Add(std::string_view piece) {
  if (!error_.empty()) return false;
  if (buffer_.size() + piece.size() > kBufferBytes) {
    if (!Flush()) return false;
    if (piece.size() > kBufferBytes) return WriteAll(fd_, piece, &error_);
  }
  buffer_.append(piece);
  return true;
}

bool AnswerOutput::Flush() {
  const bool written = WriteAll(fd_, buffer_, &error_);
  buffer_.clear();
  return written;
}

}  // namespace zylhost
