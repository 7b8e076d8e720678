// The network across hosts is loaded from its own library on first use.
#include <gtest/gtest.h>

#include <string>

#include "network/remote_library.h"

namespace {

using zylruntime::LoadRemoteLibrary;
using zylruntime::OpenRemoteLibrary;

TEST(RemoteLibrary, LoadsTheLibraryBesideTheRuntimeOnce) {
  std::string error;
  const zylruntime::RemoteEntries* entries = LoadRemoteLibrary(&error);
  ASSERT_NE(entries, nullptr) << error;
  // The library this test links is the one loaded: one copy of its state.
  EXPECT_EQ(entries, ZYLRemoteEntries());
  EXPECT_EQ(LoadRemoteLibrary(&error), entries);
}

TEST(RemoteLibrary, ALibraryThatCannotServeIsRefusedWithItsReason) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/nonexistent/libZYLRemote.so.0", "/nonexistent/libZYLRemote.so.0"},
      // Loads, but hands over no entries.
      {ZYL_VERSIONS_MODULE_PATH, "is not the one built with this runtime"},
  };
  for (const auto& library : cases) {
    std::string error;
    EXPECT_EQ(OpenRemoteLibrary(library.path, &error), nullptr) << library.path;
    EXPECT_NE(error.find("cannot load the NATS support library"), std::string::npos) << error;
    EXPECT_NE(error.find(library.reason), std::string::npos) << error;
  }
}

}  // namespace
