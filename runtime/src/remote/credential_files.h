// The credential and TLS files of the options, checked before the client
// reads them: its own refusals name neither the file nor the fault.
#pragma once

#include <string>

#include "zylruntime/remote_options.h"

namespace zylruntime::remote {

// False with `error` naming the file and what is wrong with it (missing,
// unreadable, not the kind of file its option wants), or the option that a
// given one needs (a certificate its key, an nkey seed its public key).
bool CheckCredentialFiles(const RemoteOptions& options, std::string* error);

}  // namespace zylruntime::remote
