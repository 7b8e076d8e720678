// Writing trace events as the calls end: an answer that never comes leaves
// no half pair behind.
#include "host/zylhost/trace_file.h"

#include <cerrno>

#include "host/zylhost/messages.h"
#include "host/zylhost/trace.h"
#include "zyl/parameters.h"

namespace zylhost {

namespace {

// Writes calls between nodes to a JSON trace file as they finish. Create opens the file and writes
// the head of the event array, Add appends a begin and an end event for each call, and Close
// writes the tail that makes the text valid JSON. One mutex covers the file, the comma state, the
// ids and the track numbers, so events of different threads do not mix.
constexpr int kProcessId = 1;

// A call that started before the file's origin would have a negative time; it is placed at 0
// instead.
std::int64_t Microseconds(std::chrono::steady_clock::duration since_origin) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_origin).count();
  return us < 0 ? 0 : us;
}

ZYL::Parameters Event(const zylruntime::CallTrace& call, const char* phase, std::uint64_t id,
                      int track, std::int64_t ts) {
  ZYL::Parameters event;
  event.WriteString("name", call.function);
  event.WriteString("cat", "call");
  event.WriteString("ph", phase);
  event.WriteUint64("id", id);
  event.WriteInt32("pid", kProcessId);
  event.WriteInt32("tid", track);
  event.WriteInt64("ts", ts);
  return event;
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Create(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    *error = "cannot write the trace file " + Quote(path) + ": " + SystemReason(errno);
    return nullptr;
  }
  std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", file);
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<TraceFile>(new TraceFile(file, path));
}

TraceFile::TraceFile(std::FILE* file, std::string path) : path_(std::move(path)), file_(file) {}

// A failure to write is lost here, so a caller who wants to know of it calls Close first.
TraceFile::~TraceFile() {
  std::string ignored;
  Close(&ignored);
}

void TraceFile::Write(const std::string& event) {
  // JSON allows no comma after the last element, so each event but the first brings its own in
  // front.
  if (!first_event_) std::fputc(',', file_);
  first_event_ = false;
  std::fputs("\n", file_);
  std::fwrite(event.data(), 1, event.size(), file_);
}

void TraceFile::Add(const zylruntime::CallTrace& call) {
  const std::int64_t begin = Microseconds(call.started - origin_);
  // Taken before the lock, so that waiting for other threads does not lengthen the call.
  const std::int64_t end = Microseconds(std::chrono::steady_clock::now() - origin_);
  std::lock_guard<std::mutex> hold(mutex_);
  if (file_ == nullptr) return;
  // The size is read before the insertion, so the first callee gets track 1 and the second track
  // 2; a known callee keeps its number.
  auto [track, added] =
      node_track_.try_emplace(call.callee, static_cast<int>(node_track_.size()) + 1);
  // The metadata event gives the track its callee's name, once, ahead of the first call on it.
  if (added) {
    ZYL::Parameters name;
    name.WriteString("name", call.callee);
    ZYL::Parameters metadata;
    metadata.WriteString("name", "thread_name");
    metadata.WriteString("ph", "M");
    metadata.WriteInt32("pid", kProcessId);
    metadata.WriteInt32("tid", track->second);
    metadata.WriteParameters("args", name);
    Write(metadata.ExportToUtf8());
  }
  const std::uint64_t id = next_id_++;

  ZYL::Parameters started;
  started.WriteString("caller", call.caller);
  started.WriteString("callee", call.callee);
  started.WriteInt32("version", call.version);
  ZYL::Parameters opened = Event(call, "b", id, track->second, begin);
  opened.WriteParameters("args", started);
  Write(opened.ExportToUtf8());

  ZYL::Parameters outcome;
  WriteOutcome(call, outcome);
  ZYL::Parameters closed = Event(call, "e", id, track->second, end);
  closed.WriteParameters("args", outcome);
  Write(closed.ExportToUtf8());
}

bool TraceFile::Close(std::string* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (file_ == nullptr) return true;
  std::fputs("\n]}\n", file_);
  int failure = std::fflush(file_) != 0 ? errno : 0;
  // The stream's error flag also remembers earlier failed writes, whose errno is gone by now,
  // hence the general EIO.
  if (failure == 0 && std::ferror(file_) != 0) failure = EIO;
  // The file is closed whatever happened before, but the first failure is the one reported.
  if (std::fclose(file_) != 0 && failure == 0) failure = errno;
  file_ = nullptr;
  if (failure == 0) return true;
  *error = "cannot write the trace file " + Quote(path_) + ": " + SystemReason(failure);
  return false;
}

}  // namespace zylhost
