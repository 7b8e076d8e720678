// Standard output kept for answer lines alone: zylhost writes them to a
// private copy of descriptor 1 and points descriptor 1 itself at standard
// error, so that whatever a function prints (zylDisplayOnCout writes to
// std::cout) cannot fall between them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace zylhost {

// Writes all of `text` to `fd`; false, with `error` saying why, when a write
// fails.
bool WriteAll(int fd, std::string_view text, std::string* error);

class AnswerOutput {
 public:
  // Takes standard output over as described above. Call before any function
  // can print.
  AnswerOutput();
  AnswerOutput(const AnswerOutput&) = delete;
  AnswerOutput& operator=(const AnswerOutput&) = delete;
  ~AnswerOutput();

  // Writes `line` and a newline, whole; false, with error() set, when the
  // write fails (a full disk, a closed standard output).
  bool WriteLine(const std::string& line);
  const std::string& error() const { return error_; }

  // Held while a line is written, so that no exit cuts one in half.
  std::timed_mutex& lock() { return lock_; }

 private:
  int fd_ = -1;
  std::string error_;
  std::timed_mutex lock_;
};

}  // namespace zylhost
