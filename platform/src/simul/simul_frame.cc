// The frames of the node-hypervisor wire protocol, read and written through
// the record's JSON text form.
#include "zylplatform/simul_frame.h"

#include <array>
#include <utility>

#include "zyl/parameters.h"

namespace zylplatform {

namespace {

// Turns frames into bytes and back: a big-endian length prefix, then a JSON object with the
// version, the type and what that type carries. A reader passes the prefix to
// ParseSimulFrameLength, reads that many bytes and hands them to ParseSimulFrame, while
// EncodeSimulFrame writes both parts at once. One table maps types to names in both directions,
// and the switches in ReadMembers and EncodeSimulFrame must use the same keys. On failure the
// parsers leave their output untouched and give a reason if the caller passed a string for it.
struct TypeName {
  SimulFrameType type;
  const char* name;
};

// These spellings travel on the wire, so both ends must agree on them. The array size has to match
// the entries: a spare slot would hold a null name, which ParseSimulFrame would then compare with
// a string.
constexpr std::array<TypeName, 7> kTypeNames = {{
    {SimulFrameType::kLaunch, "launch"},
    {SimulFrameType::kLaunched, "launched"},
    {SimulFrameType::kConnect, "connect"},
    {SimulFrameType::kPool, "pool"},
    {SimulFrameType::kText, "text"},
    {SimulFrameType::kAck, "ack"},
    {SimulFrameType::kError, "error"},
}};

// The constant false lets a caller record the reason and return in one statement.
bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

// Reads the members that `frame.type` carries; false names the first one
// missing or of the wrong type.
bool ReadMembers(const ZYL::Parameters& record, SimulFrame& frame, std::string* error) {
  // A negative status is a failed read. The callers chain with &&, so reading stops at the first
  // failure and its reason is not overwritten.
  const auto need = [&](const char* key, long status) {
    return status >= 0 || Fail(error, std::string("missing or mistyped \"") + key + "\"");
  };
  switch (frame.type) {
    case SimulFrameType::kLaunch:
      return need("node", record.ReadString("node", frame.node));
    case SimulFrameType::kLaunched:
      return need("id", record.ReadUint64("id", frame.id));
    case SimulFrameType::kConnect:
      return need("pool", record.ReadString("pool", frame.pool));
    case SimulFrameType::kPool:
      return need("pool", record.ReadString("pool", frame.pool)) &&
             need("members", record.ReadUint64Array("members", frame.members));
    case SimulFrameType::kText:
      // The id field travels as "to" in a text frame but as "id" in a launched one; likewise the
      // text field carries the reason of an error frame.
      return need("to", record.ReadUint64("to", frame.id)) &&
             need("text", record.ReadString("text", frame.text));
    case SimulFrameType::kAck:
      return true;
    case SimulFrameType::kError:
      return need("error", record.ReadString("error", frame.text));
  }
  return Fail(error, "unknown type");
}

}  // namespace

const char* SimulFrameTypeName(SimulFrameType type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "error";
}

bool ParseSimulFrameLength(std::string_view prefix, std::uint32_t& length, std::string* error) {
  if (prefix.size() != kSimulPrefixBytes) return Fail(error, "frame prefix is not 4 bytes");
  std::uint32_t announced = 0;
  // Bytes 0, 0, 1, 44 give 1 * 256 + 44 = 300. Without the cast, a byte above 127 could be
  // negative where char is signed, and its sign bits would overwrite the higher bytes.
  for (const char byte : prefix) announced = (announced << 8) | static_cast<unsigned char>(byte);
  if (announced < kMinSimulPayloadBytes || announced > kMaxSimulPayloadBytes) {
    return Fail(error, "frame length " + std::to_string(announced) + " out of range");
  }
  length = announced;
  return true;
}

bool ParseSimulFrame(std::string_view payload, SimulFrame& frame, std::string* error) {
  if (payload.size() < kMinSimulPayloadBytes || payload.size() > kMaxSimulPayloadBytes) {
    return Fail(error, "frame length " + std::to_string(payload.size()) + " out of range");
  }
  ZYL::Parameters record;
  std::string reason;
  if (!record.ImportFromUtf8(payload, &reason))
    return Fail(error, "frame is not a JSON object: " + reason);
  int version = 0;
  // The version is judged before the type, so a frame of another version is reported as that and
  // not as an unknown type.
  if (record.ReadInt32("v", version) < 0) return Fail(error, "missing or mistyped \"v\"");
  if (version != kSimulProtocolVersion) {
    return Fail(error, "unsupported protocol version " + std::to_string(version));
  }
  std::string type_name;
  if (record.ReadString("type", type_name) < 0) return Fail(error, "missing or mistyped \"type\"");
  // Filled separately, so the caller's frame changes only after every required member has been
  // read. Members the type does not call for are ignored.
  SimulFrame read;
  bool known = false;
  for (const TypeName& entry : kTypeNames) {
    if (type_name == entry.name) {
      read.type = entry.type;
      known = true;
    }
  }
  if (!known) return Fail(error, "unknown frame type \"" + type_name + "\"");
  if (!ReadMembers(record, read, error)) return false;
  frame = std::move(read);
  return true;
}

// Sets no size limit itself; SendText measures the result against the limit before it sends.
std::string EncodeSimulFrame(const SimulFrame& frame) {
  ZYL::Parameters record;
  record.WriteInt32("v", kSimulProtocolVersion);
  record.WriteString("type", SimulFrameTypeName(frame.type));
  switch (frame.type) {
    case SimulFrameType::kLaunch:
      record.WriteString("node", frame.node);
      break;
    case SimulFrameType::kLaunched:
      record.WriteUint64("id", frame.id);
      break;
    case SimulFrameType::kConnect:
      record.WriteString("pool", frame.pool);
      break;
    case SimulFrameType::kPool:
      record.WriteString("pool", frame.pool);
      record.WriteUint64Array("members", frame.members);
      break;
    case SimulFrameType::kText:
      record.WriteUint64("to", frame.id);
      record.WriteString("text", frame.text);
      break;
    case SimulFrameType::kAck:
      break;
    case SimulFrameType::kError:
      record.WriteString("error", frame.text);
      break;
  }
  const std::string payload = record.ExportToUtf8();
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes;
  bytes.reserve(kSimulPrefixBytes + payload.size());
  // Takes the most significant byte first, as ParseSimulFrameLength expects: a length of 300
  // becomes 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
  bytes += payload;
  return bytes;
}

}  // namespace zylplatform
