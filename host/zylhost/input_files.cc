// Reading files and standard input with POSIX calls, whose failures carry
// errno, rather than with streams, which throw or go quiet on a directory.
#include "host/zylhost/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/zylhost/messages.h"

namespace zylhost {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// A descriptor for `path` ("-": standard input, not owned), refused when it
// is a directory; -1 with `error` set otherwise.
int OpenForReading(const std::string& path, bool* owned, std::string* error) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int failure = fd < 0 ? errno : 0;
  struct stat status {};
  if (failure == 0 && fstat(fd, &status) != 0) failure = errno;
  if (failure == 0 && S_ISDIR(status.st_mode)) failure = EISDIR;
  if (failure == 0) {
    *owned = !standard_input;
    return fd;
  }
  if (fd >= 0 && !standard_input) close(fd);
  *error = "cannot read " + SourceName(path) + ": " + SystemReason(failure);
  return -1;
}

// Appends what one read gives; 0 at the end, -1 with errno on failure.
ssize_t ReadSome(int fd, std::string& buffer) {
  char chunk[kChunk];
  ssize_t n = 0;
  do {
    n = read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

std::string SourceName(const std::string& path) {
  return path == "-" ? "standard input" : Quote(path);
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  bool owned = false;
  const int fd = OpenForReading(path, &owned, error);
  if (fd < 0) return false;
  text->clear();
  ssize_t n = 0;
  while ((n = ReadSome(fd, *text)) > 0) {
  }
  const int failure = n < 0 ? errno : 0;
  if (owned) close(fd);
  if (failure == 0) return true;
  *error = "cannot read " + SourceName(path) + ": " + SystemReason(failure);
  return false;
}

LineReader::~LineReader() {
  if (owned_) close(fd_);
}

bool LineReader::Open(const std::string& path, std::string* error) {
  name_ = SourceName(path);
  fd_ = OpenForReading(path, &owned_, error);
  return fd_ >= 0;
}

bool LineReader::Fill() {
  if (ended_ || !error_.empty()) return false;
  buffer_.erase(0, start_);
  start_ = 0;
  const ssize_t n = ReadSome(fd_, buffer_);
  if (n < 0) error_ = "cannot read " + name_ + ": " + SystemReason(errno);
  if (n == 0) ended_ = true;
  return n > 0;
}

bool LineReader::Next(std::string& line) {
  std::size_t scanned = 0;  // bytes after start_ known to hold no newline
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_ + scanned);
    if (newline != std::string::npos) {
      line.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      return true;
    }
    scanned = buffer_.size() - start_;
    if (!Fill()) break;
  }
  // The last line may lack its newline.
  if (!error_.empty() || start_ == buffer_.size()) return false;
  line.assign(buffer_, start_, std::string::npos);
  start_ = buffer_.size();
  return true;
}

}  // namespace zylhost
