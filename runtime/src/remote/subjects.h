// The subjects of the remote network: a call to one node, a caller's inbox,
// a host's heartbeat for a pool, and discovery. Permissions are written on
// them, so each names the host that may use it.
#pragma once

#include <string>
#include <string_view>

namespace zylruntime::remote {

// `token` as one subject token: '.', '*', '>', '%', blanks and control
// characters percent-encoded, so that no name can widen a subject.
std::string EncodeToken(std::string_view token);
// The name back from its token; the token as it is where it holds a '%' that
// starts no escape.
std::string DecodeToken(std::string_view token);

class Subjects {
 public:
  explicit Subjects(std::string_view cluster) : prefix_("zyl." + EncodeToken(cluster)) {}

  // zyl.C.node.H.I.N.call
  std::string Call(std::string_view host, std::string_view incarnation,
                   std::string_view node) const;
  // zyl.C.node.H.I.*.call: every call to one incarnation of a host.
  std::string CallsOf(std::string_view host, std::string_view incarnation) const;
  // zyl.C.reply.H.NUID: a caller process's inbox; answers go to INBOX.ID.
  std::string Inbox(std::string_view host, std::string_view nuid) const;
  // zyl.C.pool.P.hb.H, and every host's: zyl.C.pool.*.hb.*
  std::string Heartbeat(std::string_view pool, std::string_view host) const;
  std::string AllHeartbeats() const { return prefix_ + ".pool.*.hb.*"; }
  // zyl.C.pool.P.who, and every pool's: zyl.C.pool.*.who
  std::string Who(std::string_view pool) const;
  std::string AllWho() const { return prefix_ + ".pool.*.who"; }

  // The node token of a call subject, decoded; empty when it is none.
  static std::string NodeOfCall(std::string_view subject);
  // The pool token of a pool subject (heartbeat or who), decoded.
  static std::string PoolOf(std::string_view subject);

 private:
  const std::string prefix_;
};

}  // namespace zylruntime::remote
