// For the kernel's client side and the simulation server: the frames of the
// wire protocol between a node and its hypervisor (docs/wire_protocol.md).
// A frame is a 4-byte big-endian payload length followed by the payload, one
// JSON object carrying "v" (the protocol version) and "type".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zylplatform {

inline constexpr int kSimulProtocolVersion = 1;
inline constexpr std::size_t kSimulPrefixBytes = 4;
// The smallest payload is "{}"; the largest leaves room for any workload
// message many times over, and bounds what a peer can make us buffer.
inline constexpr std::uint32_t kMinSimulPayloadBytes = 2;
inline constexpr std::uint32_t kMaxSimulPayloadBytes = 64 * 1024;

enum class SimulFrameType {
  kLaunch,    // node -> hypervisor: register the node "node"
  kLaunched,  // the node is registered under "id"
  kConnect,   // node -> hypervisor: join the pool "pool"
  kPool,      // the pool "pool" and its "members", server ids
  kText,      // node -> hypervisor: deliver "text" to the member "to"
  kAck,       // the text was delivered
  kError,     // the request was refused, for the reason "error"
};

struct SimulFrame {
  SimulFrameType type = SimulFrameType::kError;
  std::string node;                    // launch
  std::string pool;                    // connect, pool
  std::string text;                    // text: the message; error: the reason
  std::uint64_t id = 0;                // launched: the node's id; text: the member
  std::vector<std::uint64_t> members;  // pool
};

// The frame type's name on the wire, such as "launch".
const char* SimulFrameTypeName(SimulFrameType type);

// The payload length a prefix announces. False, with a short reason in
// `error` when given, for a prefix that is not 4 bytes or a length outside
// [kMinSimulPayloadBytes, kMaxSimulPayloadBytes].
bool ParseSimulFrameLength(std::string_view prefix, std::uint32_t& length,
                           std::string* error = nullptr);

// Reads one payload. True, `frame` filled, for a JSON object of version 1 with
// a known "type" and that type's members in their types (other members are
// ignored). Otherwise false, `frame` untouched, with a short reason in
// `error` when given. Any bytes whatever may be passed: nothing is trusted.
bool ParseSimulFrame(std::string_view payload, SimulFrame& frame, std::string* error = nullptr);

// The whole frame, prefix and payload, with the members of its type.
std::string EncodeSimulFrame(const SimulFrame& frame);

}  // namespace zylplatform
