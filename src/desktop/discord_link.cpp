#include "desktop/discord_link.hpp"

#include <mutex>

#include "core/le_bytes.hpp"
#include "core/text.hpp"
#include "platform/self.hpp"

namespace tarn::desktop {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr int kPipeCount = 10;

// The process-wide slots are never destroyed, so the process may end while
// the presence thread still runs.
struct Slots {
  std::mutex status_mutex;
  PresenceStatus status;
  std::mutex join_mutex;
  std::optional<std::string> join;
};
Slots& slots() {
  static Slots* instance = new Slots();
  return *instance;
}

void publish(bool connected, std::string error) {
  std::lock_guard lock(slots().status_mutex);
  slots().status = PresenceStatus{connected, std::move(error)};
}

void append_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

const Json* member(const Json& value, std::string_view key) { return json_member(value, key); }

std::optional<std::string> data_message(const Json& value) {
  const Json* data = member(value, "data");
  return data ? json_text(*data, "message") : std::nullopt;
}

// The link as the thread sees it; nothing else touches it.
class PresenceLink {
 public:
  PresenceLink(std::string app_id, PresenceOptions options) : app_id_(std::move(app_id)), options_(std::move(options)) {
    if (!options_.open_pipe) options_.open_pipe = [](int n) { return platform::open_discord_pipe(n); };
    if (options_.pid == 0) options_.pid = platform::current_process_id();
  }

  void run(PresenceChannel::Receiver& receiver) {
    int idle = 0;
    for (;;) {
      read_while_idle();
      auto got = receiver.receive(options_.idle_wait);
      if (got.kind == PresenceChannel::Received::NoSenders) break;
      if (got.kind == PresenceChannel::Received::TimedOut) {
        if (++idle < options_.retry_after_timeouts) continue;
        idle = 0;
        if (!retry_) continue;
      } else {
        current_ = std::move(*got.item);
      }
      retry_ = !apply();
      idle = 0;
    }
    end();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // A wait on Discord from now: whole within the frame time, and cut once the
  // stop flag has been up for the grace.
  platform::PipeBound bound() {
    return platform::PipeBound{Clock::now() + options_.frame_time, [this] { return stopped(); }};
  }

  bool stopped() {
    if (!options_.stop || !options_.stop->load()) return false;
    const auto now = Clock::now();
    if (!stop_seen_) stop_seen_ = now;
    return now - *stop_seen_ >= options_.stop_grace;
  }

  // Frames that came while idle may carry join requests. A broken frame drops
  // the pipe quietly; the next apply connects again. A flood of events ends
  // the pass at the frame time, and the next pass goes on with it.
  void read_while_idle() {
    const platform::PipeBound pass = bound();
    while (pipe_ && Clock::now() < pass.deadline && !stopped()) {
      auto waiting = pipe_->bytes_waiting();
      if (!waiting || *waiting < kHeaderSize) return;
      auto frame = discord_frame_read(*pipe_, pass);
      if (!frame) {
        pipe_.reset();
        return;
      }
      keep_discord_join(frame->value);
    }
  }

  // True when the activity reached Discord and was taken.
  bool apply() { return pipe_ ? send() : connect(); }

  bool connect() {
    std::string error = "Discord isn't running";
    for (int n = 0; n < kPipeCount; ++n) {
      auto pipe = options_.open_pipe(n);
      if (!pipe) continue;
      Json hello{{"client_id", app_id_}, {"v", 1}};
      if (auto written = pipe->write_all(discord_frame_write(0, hello)); !written) {
        error = written.error();
        break;
      }
      auto frame = discord_frame_read(*pipe, bound());
      if (!frame) {
        error = frame.error();
        continue;
      }
      if (json_text(frame->value, "evt") == "READY") {
        subscribe(*pipe);
        pipe_ = std::move(pipe);
        return send();
      }
      error = "Discord refused: " + data_message(frame->value).value_or("the application id");
    }
    publish(false, error);
    return false;
  }

  void subscribe(platform::IpcPipe& pipe) {
    Json request{{"cmd", "SUBSCRIBE"}, {"evt", "ACTIVITY_JOIN"}, {"nonce", "join"}};
    // A failure here shows at the next send.
    if (pipe.write_all(discord_frame_write(1, request))) (void)discord_frame_read(pipe, bound());
  }

  Json activity_request(uint64_t nonce) const {
    Json args{{"pid", options_.pid}};
    if (current_) args["activity"] = *current_;
    return Json{{"args", std::move(args)}, {"cmd", "SET_ACTIVITY"}, {"nonce", std::to_string(nonce)}};
  }

  bool send() {
    ++counter_;
    auto failed = [this](const std::string& text) {
      pipe_.reset();
      publish(false, text);
      return false;
    };
    if (auto written = pipe_->write_all(discord_frame_write(1, activity_request(counter_))); !written)
      return failed(written.error());
    const platform::PipeBound answer = bound();  // one bound for the answer, however many events come first
    for (;;) {
      auto frame = discord_frame_read(*pipe_, answer);
      if (!frame) return failed(frame.error());
      const Json& value = frame->value;
      if (discord_is_answer(value)) {
        if (json_text(value, "evt") == "ERROR") {
          publish(true, data_message(value).value_or("Discord refused the status"));
          return false;
        }
        publish(true, "");
        return true;
      }
      keep_discord_join(value);  // an event, not the answer
    }
  }

  void end() {
    if (pipe_) {
      Json args{{"pid", options_.pid}};
      Json clear{{"args", std::move(args)}, {"cmd", "SET_ACTIVITY"}, {"nonce", std::to_string(counter_ + 1)}};
      (void)pipe_->write_all(discord_frame_write(1, clear));
      pipe_.reset();
    }
  }

  std::string app_id_;
  PresenceOptions options_;
  std::unique_ptr<platform::IpcPipe> pipe_;
  PresenceMessage current_;  // absent: nothing to show (a clear)
  uint64_t counter_ = 0;
  bool retry_ = false;
  std::optional<Clock::time_point> stop_seen_;
};

}  // namespace

std::string discord_frame_write(uint32_t opcode, const Json& body) {
  std::string text = dump_compact(body);
  std::string out;
  out.reserve(kHeaderSize + text.size());
  append_u32(out, opcode);
  append_u32(out, static_cast<uint32_t>(text.size()));
  return out + text;
}

Result<DiscordFrame> discord_frame_read(platform::IpcPipe& pipe) { return discord_frame_read(pipe, platform::PipeBound{}); }

Result<DiscordFrame> discord_frame_read(platform::IpcPipe& pipe, const platform::PipeBound& bound) {
  char header[kHeaderSize];
  if (auto read = pipe.read_exact_within(header, kHeaderSize, bound); !read) {
    return Result<DiscordFrame>::failure(read.error());
  }
  const LeBytes head(header, kHeaderSize);
  const uint32_t opcode = head.u32(0).value_or(0);
  const uint32_t length = head.u32(4).value_or(0);
  if (length > kDiscordFrameLimit) return Result<DiscordFrame>::failure(std::string(kFrameTooLarge));
  std::string body(length, '\0');
  if (auto read = pipe.read_exact_within(body.data(), length, bound); !read) {
    return Result<DiscordFrame>::failure(read.error());
  }
  auto value = parse_json(body);
  return DiscordFrame{opcode, value ? std::move(*value) : Json(nullptr)};
}

bool discord_is_answer(const Json& value) {
  const Json* nonce = member(value, "nonce");
  auto evt = json_text(value, "evt");
  return (nonce && !nonce->is_null()) || !evt || *evt == "ERROR";
}

void keep_discord_join(const Json& value) {
  if (json_text(value, "evt") != "ACTIVITY_JOIN") return;
  const Json* data = member(value, "data");
  auto secret = data ? json_text(*data, "secret") : std::nullopt;
  if (!secret) return;
  std::string code = alnum_only(*secret, 12);
  std::lock_guard lock(slots().join_mutex);
  slots().join = std::move(code);
}

std::optional<std::string> take_discord_join_code() {
  std::lock_guard lock(slots().join_mutex);
  return std::exchange(slots().join, std::nullopt);
}

PresenceStatus presence_status() {
  std::lock_guard lock(slots().status_mutex);
  return slots().status;
}

void discord_presence_thread(const std::string& app_id, PresenceChannel::Receiver receiver, PresenceOptions options) {
  PresenceLink link(app_id, std::move(options));
  link.run(receiver);
}

}  // namespace tarn::desktop
