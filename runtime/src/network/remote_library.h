// Loading the network across hosts (see remote_entries.h).
#pragma once

#include <string>

#include "network/remote_entries.h"

namespace zylruntime {

// The entries of the library beside this runtime library (the same folder,
// its file name kRemoteLibraryName), loaded on the first call and kept for
// the process's life: its connections' threads may outlive any one network.
// Null with `error` set when it cannot be loaded; every later call says the
// same.
const RemoteEntries* LoadRemoteLibrary(std::string* error);

// The entries of the library at `path`, loaded and kept; null with `error`
// set. LoadRemoteLibrary's work, for any path.
const RemoteEntries* OpenRemoteLibrary(const std::string& path, std::string* error);

}  // namespace zylruntime
