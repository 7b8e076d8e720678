// The subjects of the remote network: a call to one node, a caller's inbox,
// a host's heartbeat (all its pools), and discovery. Permissions are written on
// them, so each names the host that may use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zylruntime/remote_options.h"

namespace zylruntime::remote {

// The pool name that stands for every pool: a question to all, and a
// host's heartbeat for all of its pools.
inline constexpr char kEveryPool[] = "*";

// A name's token is at most three times its bytes, so the longest subject
// (a call: cluster, host, incarnation and node) stays under this, and its
// protocol line with a reply subject far under the server's 4 KiB.
inline constexpr std::size_t kMaxSubjectBytes = 2048;

// `token` as one subject token: '.', '*', '>', '%', blanks and control
// characters percent-encoded, so that no name can widen a subject.
std::string EncodeToken(std::string_view token);
// The name back from its token; the token as it is where it holds a '%' that
// starts no escape.
std::string DecodeToken(std::string_view token);

// Not empty and at most kMaxRemoteNameBytes.
bool IsBoundedName(std::string_view name);
// "the host name "…" is longer than 128 bytes" (or empty), naming it by
// its start; none when `name` is bounded.
std::optional<std::string> NameError(std::string_view what, std::string_view name);

class Subjects {
 public:
  explicit Subjects(std::string_view cluster)
      : prefix_("zyl." + EncodeToken(cluster)), reply_prefix_(prefix_ + ".reply.") {}

  // zyl.C.node.H.I.N.call
  std::string Call(std::string_view host, std::string_view incarnation,
                   std::string_view node) const;
  // zyl.C.node.H.I.*.call: every call to one incarnation of a host.
  std::string CallsOf(std::string_view host, std::string_view incarnation) const;
  // zyl.C.reply.H.NUID: a caller process's inbox; answers go to INBOX.ID.
  std::string Inbox(std::string_view host, std::string_view nuid) const;
  // zyl.C.pool.%2A.hb.H, and every host's: zyl.C.pool.%2A.hb.*. One for all
  // of a host's pools: the pool token is "*" encoded, as discovery's for
  // every pool, so permissions written for pool subjects still hold.
  std::string Heartbeat(std::string_view host) const;
  std::string AllHeartbeats() const;
  // zyl.C.pool.P.who, and every pool's: zyl.C.pool.*.who
  std::string Who(std::string_view pool) const;
  std::string AllWho() const { return prefix_ + ".pool.*.who"; }

  // Whether a callee may answer on `reply`: a subject under this cluster's
  // reply prefix, where only callers' inboxes are. Whatever else a call
  // names (a heartbeat subject, another cluster's) is no answer's place.
  bool IsReply(std::string_view reply) const;

  // The node token of a call subject, decoded; empty when it is none.
  static std::string NodeOfCall(std::string_view subject);
  // The pool token of a pool subject (heartbeat or who), decoded.
  static std::string PoolOf(std::string_view subject);

 private:
  const std::string prefix_;
  const std::string reply_prefix_;
};

// The reply subjects of one caller process's calls: INBOX.CALL-TOKEN, TOKEN
// 16 hex digits of a keyed hash of CALL under a key drawn from the system's
// random source when the process starts. A host that saw one reply subject
// knows the inbox but cannot make another call's: an answer without its
// call's token is forged.
class ReplySubjects {
 public:
  explicit ReplySubjects(std::string inbox);
  // The same key over another inbox: a call's token does not depend on
  // which of a process's inboxes its answer comes to.
  ReplySubjects WithInbox(std::string inbox) const;

  std::string For(std::uint64_t call) const;

  enum class Kind {
    kAnswer,  // to `*call`, with its token
    kForged,  // a call number with a token that is not its own, or none
    kStray,   // no call number on this inbox
  };
  Kind Read(std::string_view subject, std::uint64_t* call) const;

 private:
  ReplySubjects(std::string inbox, const std::array<std::uint64_t, 2>& key)
      : inbox_(std::move(inbox)), key_(key) {}
  std::uint64_t Token(std::uint64_t call) const;

  const std::string inbox_;
  std::array<std::uint64_t, 2> key_{};
};

}  // namespace zylruntime::remote
