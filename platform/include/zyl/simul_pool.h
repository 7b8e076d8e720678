// The pool of simulation servers: the one name zylSimul connects to and
// zylsimserver serves, on the loopback hypervisor and across hosts alike.
#pragma once

namespace ZYL {

inline constexpr char kSimulServerPool[] = "ef_simulserverpool";

}  // namespace ZYL
