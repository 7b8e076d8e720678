// What the kernel hands a node's event operations. This kernel never delivers
// any of these events to a client node; the types exist so that nodes can be
// written against the kernel's full interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OZ {

// Raw bytes received by a node.
class Binary {
 public:
  Binary() = default;
  explicit Binary(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<std::uint8_t>& GetBytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Narrow UTF-8 text borrowed for the length of one operation.
class StringView {
 public:
  StringView() = default;
  explicit StringView(std::string_view text) : text_(text) {}
  std::string_view Get() const { return text_; }

 private:
  std::string_view text_;
};

// Why and when a peer (the hypervisor or a node) is stopping.
class StoppingInfos {
 public:
  StoppingInfos() = default;
  explicit StoppingInfos(std::string reason) : reason_(std::move(reason)) {}
  const std::string& GetReason() const { return reason_; }

 private:
  std::string reason_;
};

// The channel between this node and another one.
class ChannelId {
 public:
  ChannelId() = default;
  explicit ChannelId(std::uint64_t value) : value_(value) {}
  std::uint64_t Get() const { return value_; }

 private:
  std::uint64_t value_ = 0;
};

// The reply end of a message a node received.
class Channel {
 public:
  Channel() = default;
  explicit Channel(ChannelId id) : id_(id) {}
  const ChannelId& GetId() const { return id_; }

 private:
  ChannelId id_;
};

// The hypervisor's notice that the node's messages use more memory than the
// soft limit allows.
class MessageSoftMemoryLimitReached {
 public:
  MessageSoftMemoryLimitReached() = default;
  explicit MessageSoftMemoryLimitReached(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t GetBytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

}  // namespace OZ
