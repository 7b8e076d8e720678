// Reading what a command names: an ARGS file, a script, or standard input
// ("-"), with one line saying what could not be read and why.
#pragma once

#include <string>

namespace zylhost {

// "standard input" for "-", else the path quoted.
std::string SourceName(const std::string& path);

// The whole of `path` ("-": standard input) into `text`. False, with `error`
// saying what could not be read, for a missing file, a directory or a failed
// read.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// The lines of a script, read as they are needed, so that a script on
// standard input runs as it comes.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // False, with `error` set, when `path` ("-": standard input) cannot be
  // read: missing, a directory, not readable.
  bool Open(const std::string& path, std::string* error);

  // The next line, without its newline. False at the end, and on a failed
  // read, which error() then describes.
  bool Next(std::string& line);
  const std::string& error() const { return error_; }

 private:
  bool Fill();

  int fd_ = -1;
  bool owned_ = false;
  bool ended_ = false;
  std::string name_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::string error_;
};

}  // namespace zylhost
