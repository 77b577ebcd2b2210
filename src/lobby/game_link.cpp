#include "lobby/game_link.hpp"

#include <cstring>
#include <thread>
#include <vector>

#include "platform/socket_owner.hpp"

namespace tarn {

Result<platform::TcpListener> bind_game_listener() {
  return platform::TcpListener::listen(Ipv4Endpoint{{127, 0, 0, 1}, 0});
}

uint16_t socket_local_port(const platform::TcpListener& listener) { return listener.port(); }

bool game_peer_accepted(const SocketAddress& peer, std::optional<uint32_t> owner_uid, uint32_t own_uid) {
  // Any local account could connect first and pose as the game; it would then
  // get the set-up and the relay addresses and could speak for the player.
  return peer.is_loopback() && owner_uid && *owner_uid == own_uid;
}

namespace {

// The reader's buffer over its own handle: the frame's small items are taken
// from memory rather than one system call each.
class BufferedSource {
 public:
  explicit BufferedSource(platform::TcpStream& stream) : stream_(stream), buffer_(64 * 1024) {}

  Result<size_t> operator()(char* out, size_t size) {
    if (at_ == filled_) {
      auto got = stream_.read_some(buffer_.data(), buffer_.size());
      if (!got) return got;
      at_ = 0;
      filled_ = *got;
      if (filled_ == 0) return size_t{0};
    }
    size_t n = std::min(size, filled_ - at_);
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  platform::TcpStream& stream_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
};

void read_game(platform::TcpStream stream, const GameSink& sink) {
  BufferedSource buffered(stream);
  GameByteSource source = [&buffered](char* out, size_t size) { return buffered(out, size); };
  for (;;) {
    auto message = read_game_message(source);
    if (!message) {
      sink.lost(message.error());
      return;
    }
    if (!sink.message(std::move(message).value())) return;
  }
}

}  // namespace

GameLink::GameLink(platform::TcpStream stream, platform::JoinableThread reader, GameLinkLimits limits, StopFlag stop)
    : stop_(std::move(stop)), limits_(limits), stream_(std::move(stream)), reader_(std::move(reader)) {}

GameLink::~GameLink() {
  shut();
  writer_.join();
  reader_.join();
}

Status GameLink::start_writer() {
  auto writer = platform::JoinableThread::start("tarn-ulxnet-out", [this] { write_queued(); });
  if (!writer) return Status::failure(writer.error());
  writer_ = std::move(writer).value();
  return Status::success();
}

void GameLink::lose(std::string why) {
  if (!lost_) lost_ = std::move(why);
  queue_.clear();
  queued_ = 0;
  stream_.shutdown();
  changed_.notify_all();
}

bool GameLink::stalled() const {
  return queued_ > 0 && std::chrono::steady_clock::now() - progress_ >= limits_.stall;
}

Status GameLink::post(const GameMessage& message) {
  // Each wait is short, so a stalled game or a raised stop flag is seen soon.
  constexpr std::chrono::milliseconds kCheckEvery{100};
  std::string frame = write_game_message(message);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (lost_ || closing_ || queued_ == 0 || queued_ + frame.size() <= limits_.queue_bytes) break;
    if (stalled()) {
      lose(std::string(kGameStoppedReading));
      break;
    }
    // The player left: the game is being closed, and this frame is not needed.
    if (stop_raised(stop_)) return Status::failure("the link is closed");
    changed_.wait_for(guard, std::min<std::chrono::milliseconds>(kCheckEvery, limits_.stall));
  }
  if (lost_) return Status::failure(*lost_);
  if (closing_) return Status::failure("the link is closed");
  std::string_view rest = frame;
  if (queued_ == 0) {
    // Nothing is waiting before it: the connection takes what it can now.
    auto wrote = stream_.write_some(rest, std::chrono::milliseconds(0));
    if (!wrote) {
      lose(wrote.error());
      return Status::failure(*lost_);
    }
    rest.remove_prefix(*wrote);
    if (rest.empty()) return Status::success();
    progress_ = std::chrono::steady_clock::now();  // the rest begins to wait now
  }
  queued_ += rest.size();
  queue_.emplace_back(rest);
  changed_.notify_all();
  return Status::success();
}

void GameLink::write_queued() {
  // Each wait for room is short, so a shut link or a stalled game is noticed soon.
  constexpr std::chrono::milliseconds kRoomWait{100};
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return lost_ || closing_ || !queue_.empty(); });
    if (lost_ || closing_) return;
    // Taken out but still counted in queued_ until written, so a post never
    // writes ahead of it.
    std::string frame = std::move(queue_.front());
    queue_.pop_front();
    std::string_view rest = frame;
    while (!rest.empty()) {
      guard.unlock();
      auto wrote = stream_.write_some(rest, kRoomWait);
      guard.lock();
      if (lost_ || closing_) return;
      if (!wrote) {
        lose(wrote.error());
        return;
      }
      if (*wrote == 0) {
        if (stalled()) {
          lose(std::string(kGameStoppedReading));
          return;
        }
        continue;
      }
      rest.remove_prefix(*wrote);
      queued_ -= *wrote;
      progress_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    }
  }
}

void GameLink::shut() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    changed_.notify_all();
  }
  stream_.shutdown();
}

Status post_game_message(GameLink& link, const GameMessage& message) { return link.post(message); }

Result<std::shared_ptr<GameLink>> accept_game(platform::TcpListener& listener, std::chrono::milliseconds wait,
                                              GameSink sink, const StopFlag& stop, GameLinkLimits limits) {
  using Out = Result<std::shared_ptr<GameLink>>;
  if (auto status = listener.set_blocking(false); !status) return Out::failure(status.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  const uint32_t own = platform::own_uid();
  for (;;) {
    auto accepted = listener.try_accept();
    if (!accepted) return Out::failure(accepted.error());
    if (!accepted->has_value()) {
      if (stop && stop->load()) return Out::failure(std::string(kAcceptStopped));
      if (std::chrono::steady_clock::now() >= deadline) return Out::failure(std::string(kGameDidNotConnect));
      std::this_thread::sleep_for(kAcceptPoll);
      continue;
    }
    platform::TcpStream stream = std::move(*std::move(accepted).value());
    auto peer = stream.peer_address();
    auto local = stream.local_address();
    // The peer's own socket is the one whose address is our peer and whose peer is us.
    std::optional<uint32_t> owner;
    if (peer && local && peer->is_loopback()) owner = platform::tcp_socket_owner(*peer, *local);
    if (!peer || !game_peer_accepted(*peer, owner, own)) continue;  // closed as it goes; keep waiting

    if (auto status = stream.set_blocking(true); !status) return Out::failure(status.error());
    if (auto status = stream.set_no_delay(); !status) return Out::failure(status.error());
    auto reader_end = stream.duplicate();
    if (!reader_end) return Out::failure(reader_end.error());
    auto reader = platform::JoinableThread::start(
        "tarn-ulxnet-in", [end = std::make_shared<platform::TcpStream>(std::move(reader_end).value()),
                           sink = std::move(sink)]() mutable { read_game(std::move(*end), sink); });
    if (!reader) return Out::failure(reader.error());
    auto link = std::make_shared<GameLink>(std::move(stream), std::move(reader).value(), limits, stop);
    if (auto writer = link->start_writer(); !writer) return Out::failure(writer.error());
    return link;
  }
}

}  // namespace tarn
