// The hypervisor of zylsimserver: one Connection per kernel node, reading
// frames, answering each request with one frame.
#include "host/zylsimserver/hypervisor.h"

#include <algorithm>
#include <array>

#include "zylplatform/simul_frame.h"

namespace zylsim {

using zylplatform::SimulFrame;
using zylplatform::SimulFrameType;

namespace {

// Accepts kernel nodes over loopback TCP and takes each through a strict exchange: launch first,
// then join the pool, then send texts to its members. Every connection cycles through ReadPrefix,
// ReadPayload, Handle and Answer, and reads the next frame only once its reply is written. Texts
// go through Deliver to the console and, unless dry-running, to the workload runner. Connections
// live through their pending handlers; the hypervisor holds only weak references, to count and
// close them.
SimulFrame ErrorFrame(std::string reason) {
  SimulFrame frame;
  frame.type = SimulFrameType::kError;
  frame.text = std::move(reason);
  return frame;
}

// The message as one line: JSON allows raw line breaks only between tokens,
// so turning them into blanks changes nothing else.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

// One kernel node's connection: read a frame, answer it, read the next.
class Hypervisor::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Hypervisor& hypervisor, asio::ip::tcp::socket socket)
      : hypervisor_(hypervisor), socket_(std::move(socket)), idle_(hypervisor.io_) {}

  void Start() { ReadPrefix(); }

  // Closing the socket and cancelling the timer makes the pending operations complete, and their
  // handlers then release the shared pointers that keep the connection alive. A repeated call does
  // no harm.
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
    idle_.cancel();
  }

 private:
  void ReadPrefix() {
    // Setting a new expiry cancels the wait of the previous frame, whose handler then gets an
    // error and does nothing. One limit spans the prefix, the payload and the writing of the
    // reply, because the timer is set again only here.
    idle_.expires_after(kIdleLimit);
    idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->Close();
    });
    // Completes only when the whole prefix is in or the connection fails, so a prefix arriving in
    // pieces needs no handling.
    asio::async_read(socket_, asio::buffer(prefix_),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error) return self->Close();
                       self->ReadPayload();
                     });
  }

  void ReadPayload() {
    std::uint32_t length = 0;
    std::string reason;
    if (!zylplatform::ParseSimulFrameLength(std::string_view(prefix_.data(), prefix_.size()),
                                            length, &reason)) {
      // Without a valid length there is no telling where the next frame starts, so the connection
      // ends after this answer.
      return Answer(ErrorFrame(reason), true);
    }
    // The string is sized beforehand because async_read fills exactly the buffer it is given.
    payload_.assign(length, '\0');
    asio::async_read(socket_, asio::buffer(payload_),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error) return self->Close();
                       self->Handle();
                     });
  }

  void Handle() {
    SimulFrame request;
    std::string reason;
    if (!zylplatform::ParseSimulFrame(payload_, request, &reason))
      return Answer(ErrorFrame(reason), true);
    // Comes before the switch so that no other request can be served to a node that was not
    // launched.
    if (!launched_ && request.type != SimulFrameType::kLaunch) {
      return Answer(ErrorFrame("the node must be launched first"), true);
    }
    switch (request.type) {
      case SimulFrameType::kLaunch:
        return Launch();
      case SimulFrameType::kConnect:
        return Join(request.pool);
      case SimulFrameType::kText:
        return Text(request.id, request.text);
      default:
        return Answer(ErrorFrame(std::string("a node does not send \"") +
                                 zylplatform::SimulFrameTypeName(request.type) + "\" frames"),
                      true);
    }
  }

  void Launch() {
    if (launched_) return Answer(ErrorFrame("the node is launched already"), true);
    launched_ = true;
    SimulFrame reply;
    reply.type = SimulFrameType::kLaunched;
    // Node ids are drawn from one counter for all connections, so two nodes launched on different
    // connections get different ids.
    reply.id = hypervisor_.next_node_++;
    Answer(reply, false);
  }

  void Join(const std::string& pool) {
    // A wrong pool name breaks no framing, so the node may try again on the same connection.
    if (pool != kServerPool) return Answer(ErrorFrame("unknown pool \"" + pool + "\""), false);
    joined_ = true;
    SimulFrame reply;
    reply.type = SimulFrameType::kPool;
    reply.pool = pool;
    reply.members = hypervisor_.ListMembers();
    Answer(reply, false);
  }

  void Text(std::uint64_t to, const std::string& text) {
    // The node must have joined the pool on this same connection; a member id learned elsewhere is
    // not enough.
    if (!joined_ || !hypervisor_.IsMember(to)) {
      return Answer(ErrorFrame("no member " + std::to_string(to) + " in a joined pool"), false);
    }
    // The acknowledgement says that the text was passed on, not that it was accepted: one that is
    // not a JSON object is reported on the console and still acknowledged.
    hypervisor_.Deliver(to, text);
    SimulFrame reply;
    reply.type = SimulFrameType::kAck;
    Answer(reply, false);
  }

  // Writes `reply`; then reads the next frame, or closes after a frame that
  // broke the protocol, since what follows it cannot be trusted.
  void Answer(const SimulFrame& reply, bool then_close) {
    // Kept in a member because the buffer must outlive this function until the write completes.
    // One is enough, as a connection has no second reply under way.
    reply_ = zylplatform::EncodeSimulFrame(reply);
    asio::async_write(
        socket_, asio::buffer(reply_),
        [self = shared_from_this(), then_close](const asio::error_code& error, std::size_t) {
          if (error || then_close) return self->Close();
          self->ReadPrefix();
        });
  }

  Hypervisor& hypervisor_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer idle_;
  std::array<char, zylplatform::kSimulPrefixBytes> prefix_{};
  std::string payload_;
  std::string reply_;
  bool launched_ = false;
  bool joined_ = false;
};

Hypervisor::Hypervisor(asio::io_context& io, const Options& options, WorkloadRunner& runner,
                       Console& console)
    : io_(io), options_(options), runner_(runner), console_(console), acceptor_(io) {}

Hypervisor::~Hypervisor() { Stop(); }  // NOLINT(bugprone-exception-escape): see the header

bool Hypervisor::Listen(std::string& error) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                         static_cast<unsigned short>(options_.port));
  asio::error_code failure;
  acceptor_.open(endpoint.protocol(), failure);
  // Allows binding again soon after a restart, while old connections on the port may still linger
  // in the system.
  if (!failure) acceptor_.set_option(asio::socket_base::reuse_address(true), failure);
  // Each step runs only if those before it succeeded, so `failure` keeps the first error.
  if (!failure) acceptor_.bind(endpoint, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    error =
        "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + failure.message();
    asio::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  Accept();
  return true;
}

void Hypervisor::Stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  // Closing a connection does not touch the map, so the loop's iterator stays valid.
  for (auto& [id, connection] : connections_) {
    if (const std::shared_ptr<Connection> open = connection.lock()) open->Close();
  }
  connections_.clear();
}

void Hypervisor::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    // Closing the acceptor ends the pending accept with this error, which stops the chain; after
    // other errors it accepts again.
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      // Connections do not remove themselves from the map, so the ended ones are purged before the
      // limit is checked.
      std::erase_if(connections_, [](const auto& entry) { return entry.second.expired(); });
      // At the limit the socket is not moved anywhere, and its destructor closes it when the
      // handler returns.
      if (connections_.size() < kMaxConnections) {
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connections_[next_connection_++] = connection;
        connection->Start();
      }
    }
    Accept();
  });
}

std::vector<std::uint64_t> Hypervisor::ListMembers() {
  const auto count = static_cast<std::uint64_t>(options_.servers);
  std::vector<std::uint64_t> members;
  members.reserve(count);
  // With 3 servers and next_first_member_ at 1 the list is 2, 3, 1, and the next one starts at 3.
  // The modulo needs at least one server.
  for (std::uint64_t i = 0; i < count; ++i) members.push_back((next_first_member_ + i) % count + 1);
  next_first_member_ = (next_first_member_ + 1) % count;
  return members;
}

bool Hypervisor::IsMember(std::uint64_t id) const {
  return id >= 1 && id <= static_cast<std::uint64_t>(options_.servers);
}

void Hypervisor::Deliver(std::uint64_t server, const std::string& text) {
  ZYL::Parameters message;
  // A text that does not parse gets neither a workload line nor a run, which keeps the output
  // valid JSON.
  if (!message.ImportFromUtf8(text)) {
    return console_.Report("server " + std::to_string(server) +
                           " received a message that is not a JSON object");
  }
  console_.WorkloadLine(
      server, "{\"server\":" + std::to_string(server) + ",\"workload\":" + OneLine(text) + "}\n");
  if (!options_.dry_run) runner_.Offer(static_cast<int>(server), message);
}

}  // namespace zylsim
