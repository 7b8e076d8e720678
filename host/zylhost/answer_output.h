// Standard output kept for answer lines alone: zylhost writes them to a
// private copy of descriptor 1 and points descriptor 1 itself at standard
// error, so that whatever a function prints (zylDisplayOnCout writes to
// std::cout) cannot fall between them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "zylplatform/record_text.h"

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

  // Passes a line to the writer it is given piece by piece; false when a
  // piece was refused.
  using LineMaker = std::function<bool(const zylplatform::TextPieces& write)>;

  // Writes `line` and a newline, whole; false, with error() set, when the
  // write fails (a full disk, a closed standard output).
  bool WriteLine(const std::string& line);
  // Writes the line `make` passes on, and a newline, as it is made: pieces
  // are gathered up to kBufferBytes between writes, so that a large line
  // never waits in memory whole. False, with error() set, as above.
  bool WriteLine(const LineMaker& make);
  const std::string& error() const { return error_; }

  // Held while a line is written, so that no exit cuts one in half.
  std::timed_mutex& lock() { return lock_; }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // Adds `piece` to buffer_, writing out what the buffer holds first when
  // it would overflow, and a large piece at once.
  bool Add(std::string_view piece);
  bool Flush();

  int fd_ = -1;
  std::string error_;
  std::string buffer_;  // the line's text not written yet; kept for the next line
  std::timed_mutex lock_;
};

}  // namespace zylhost
