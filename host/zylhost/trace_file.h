// zylhost --trace-file FILE: the calls between nodes in the Chrome
// trace-event format, for a timeline viewer (Perfetto, chrome://tracing).
// Each call is an async pair on its callee's track: "b" when the caller made
// it, "e" when its answer came, with the same "id".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zylruntime/network.h"

namespace zylhost {

class TraceFile {
 public:
  // The file created (or emptied) at `path`, its events' times counted from
  // now; null, with `error` saying why, when it cannot be.
  static std::unique_ptr<TraceFile> Create(const std::string& path, std::string* error);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();

  // Adds the call's two events. Thread-safe.
  void Add(const zylruntime::CallTrace& call);

  // Ends the JSON text and closes the file; false, with `error` set, when any
  // write failed. REQUIRES: no Add running or to come.
  bool Close(std::string* error);

 private:
  TraceFile(std::FILE* file, std::string path);
  void Write(const std::string& event);  // REQUIRES: mutex_ held

  const std::string path_;
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::FILE* file_;                        // guarded by mutex_; null once closed
  bool first_event_ = true;                // guarded by mutex_
  std::uint64_t next_id_ = 1;              // guarded by mutex_
  std::map<std::string, int> node_track_;  // guarded by mutex_
};

}  // namespace zylhost
