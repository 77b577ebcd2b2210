/*
 * Connects to the launcher over TCP and works through a list of JSON steps that send, wait or
 * misbehave. Two threads share the work: a detached reader decodes incoming frames, records them
 * and queues them in Game, while the calling thread runs the steps and takes messages from that
 * queue. The reader has to start before the first step, because expect sees only what was queued.
 * Game also keeps the latest message of each command, so that later steps can quote its arguments.
 * Exit normally ends the process from the reader thread, whatever step is running; otherwise the
 * returned number tells how the script ended.
 */
#include "ulxnet_script.hpp"

#include <pthread.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/replay_writer.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr auto kExpectWait = std::chrono::seconds(20);
constexpr auto kWaitFileLimit = std::chrono::seconds(120);

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The command line wins over the environment, and the first occurrence wins over later ones. A
// NAME that is the last argument has no value and is passed over; with neither source the result
// is empty.
std::string option_or(const std::vector<std::string>& args, const char* name, const char* env) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return env_or(env, "");
}

std::optional<sockaddr_in> parse_address(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in out{};
  out.sin_family = AF_INET;
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1) return std::nullopt;
  int port = std::atoi(text.substr(colon + 1).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return out;
}

std::string address_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Layout: command length, command, argument count, then for each argument a type byte and its
// value; all integers are 32-bit, lowest byte first. GameState with "Idle" takes 4+9+4+1+4+4 = 26
// bytes.
std::string frame_of(const std::string& command, const json& args) {
  std::string out;
  put_u32(out, static_cast<uint32_t>(command.size()));
  out += command;
  put_u32(out, static_cast<uint32_t>(args.size()));
  for (const auto& arg : args) {
    if (arg.is_number()) {
      out += '\0';
      // Keeps the low 32 bits, so -1 goes out as FF FF FF FF; resolve turns such a value back into
      // "-1".
      put_u32(out, static_cast<uint32_t>(arg.get<int64_t>()));
    } else {
      std::string text = arg.is_string() ? arg.get<std::string>() : arg.dump();
      out += '\1';
      put_u32(out, static_cast<uint32_t>(text.size()));
      out += text;
    }
  }
  return out;
}

std::string payload_of(const std::string& text) {
  if (text.rfind("hex:", 0) != 0) return text;
  std::string out;
  // Two digits make one byte: "hex:0a0b" gives 0A 0B. An odd last digit is left out.
  for (size_t i = 4; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed link into an error return. Without it SIGPIPE would
    // kill the process and the script could not go on or give its own exit code.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<uint32_t> read_u32(int fd) {
  unsigned char b[4];
  if (!read_exact(fd, reinterpret_cast<char*>(b), 4)) return std::nullopt;
  // Each byte is widened to unsigned before the shift, so a high top byte does not shift into the
  // sign bit of an int. Bytes 01 02 00 00 give 513.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

std::optional<std::string> read_text(int fd) {
  auto length = read_u32(fd);
  // The length is checked before the buffer is allocated, so a garbled one cannot ask for up to 4
  // GiB. An overlong text looks the same to read_loop as an ended link: it stops reading.
  if (!length || *length > (64u << 20)) return std::nullopt;
  std::string text(*length, '\0');
  if (!read_exact(fd, text.data(), text.size())) return std::nullopt;
  return text;
}

class Game {
 public:
  explicit Game(std::string messages_path) : messages_path_(std::move(messages_path)) {}

  void record(const json& line) {
    std::lock_guard<std::mutex> guard(file_lock_);
    if (messages_path_.empty()) return;
    // Opened and closed for each line, so the line has left the stream's buffer before read_loop
    // may call _Exit, which does not flush. Bytes that are not valid UTF-8 are replaced, since
    // dump would otherwise throw on them.
    std::ofstream out(messages_path_, std::ios::binary | std::ios::app);
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }

  void start_reader(int fd) {
    reader_ = std::thread([this, fd] {
      pthread_setname_np(pthread_self(), "fake-game-net");
      read_loop(fd);
    });
    reader_.detach();  // it ends with the connection or the process
  }

  // The next message named COMMAND after those already passed over.
  std::optional<json> expect(const std::string& command) {
    // Messages passed over are dropped for good, so a script must expect commands in the order
    // they arrive. One that came before this call is still in the queue and counts.
    std::unique_lock<std::mutex> guard(lock_);
    auto deadline = Clock::now() + kExpectWait;
    for (;;) {
      while (!pending_.empty()) {
        json message = std::move(pending_.front());
        pending_.pop_front();
        if (message["command"] == command) return message;
      }
      // The deadline is fixed once, so unrelated messages do not prolong the wait. After a timeout
      // or a closed link the queue is looked at once more, because a message may have been added
      // just before.
      if (closed_ || changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
        if (pending_.empty()) return std::nullopt;
      }
    }
  }

  bool wait_for_exit(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // exit_seen_ stays set, so an Exit that came during an earlier step satisfies this at once,
    // also when ignore_exit kept the process alive. A closed link does not shorten the wait.
    return changed_.wait_for(guard, limit, [&] { return exit_seen_; });
  }

  std::string resolve(const std::string& text) {
    if (text.empty() || text[0] != '$') return text;
    // Read without the lock because only the script's thread touches last_udp_from_.
    if (text == "$udp.from") return last_udp_from_;
    size_t dot = text.rfind('.');
    if (dot == std::string::npos) return text;
    std::lock_guard<std::mutex> guard(lock_);
    // "$CreateLobby.1" looks up CreateLobby and takes argument 1. A command not received yet, or
    // an index past its arguments, gives an empty text; a text without a dot is returned as it
    // stands.
    auto found = last_.find(text.substr(1, dot - 1));
    if (found == last_.end()) return "";
    size_t index = static_cast<size_t>(std::atoi(text.substr(dot + 1).c_str()));
    const json& args = found->second["args"];
    if (index >= args.size()) return "";
    // Integers are kept as the unsigned value from the wire and shown as signed: 4294967295
    // becomes "-1".
    if (args[index].is_number()) return std::to_string(static_cast<int32_t>(args[index].get<uint32_t>()));
    return args[index].get<std::string>();
  }

  std::atomic<bool> ignore_exit{false};
  std::atomic<bool> deaf{false};  // reads nothing more (a game that stopped reading)
  std::string last_udp_from_;

 private:
  void read_loop(int fd) {
    for (;;) {
      while (deaf.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto command = read_text(fd);
      auto count = command ? read_u32(fd) : std::nullopt;
      if (!count) break;
      json message = {{"command", *command}, {"args", json::array()}};
      bool ok = true;
      for (uint32_t i = 0; i < *count && ok; ++i) {
        char type = 0;
        ok = read_exact(fd, &type, 1);
        if (!ok) break;
        if (type == 0) {
          auto value = read_u32(fd);
          ok = value.has_value();
          if (ok) message["args"].push_back(*value);
        } else {
          auto text = read_text(fd);
          ok = text.has_value();
          if (ok) message["args"].push_back(*text);
        }
      }
      if (!ok) break;
      // Recorded before it is queued, so once expect returns a message its line has already been
      // written, and an Exit is on record before the process ends.
      record(message);
      bool exit_now = false;
      {
        // The latest message and the queue change under one lock, so a step that follows a
        // successful expect can resolve that command's arguments. If the same command has come
        // again since, the newer one is used.
        std::lock_guard<std::mutex> guard(lock_);
        last_[*command] = message;
        pending_.push_back(message);
        if (*command == "Exit") {
          exit_seen_ = true;
          exit_now = !ignore_exit.load();
        }
      }
      changed_.notify_all();
      // Skips static destructors and exit handlers, which would otherwise run while the script's
      // thread is still at work.
      if (exit_now) std::_Exit(0);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Wakes an expect that would otherwise sit out its full time on a link that brings nothing
    // more.
    closed_ = true;
    changed_.notify_all();
  }

  std::string messages_path_;
  std::mutex file_lock_;
  // Guards pending_, last_, closed_ and exit_seen_, and is the mutex changed_ waits on. The file
  // has its own lock, so writing a line does not hold up a waiting step.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<json> pending_;
  std::map<std::string, json> last_;
  bool closed_ = false;
  bool exit_seen_ = false;
  std::thread reader_;
};

int connect_to(const sockaddr_in& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small frames at once instead of letting the system hold them back to join them with
  // later ones.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Argument I of a step as a number, FALLBACK when it is missing or not one.
int64_t number_at(const json& step, size_t i, int64_t fallback) {
  return i < step.size() && step[i].is_number() ? step[i].get<int64_t>() : fallback;
}

std::vector<json> read_script(const std::string& path) {
  std::vector<json> steps;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    json step = json::parse(line, nullptr, false);
    // The caller relies on each step being a non-empty array that begins with a text. Lines that
    // are not, or that fail to parse, are left out; a file that cannot be opened gives no steps.
    if (step.is_array() && !step.empty() && step[0].is_string()) steps.push_back(step);
  }
  return steps;
}

// Grows the replay at PATH to TICKS tick records: the header first, then appended.
void grow_replay(std::map<std::string, uint32_t>& written, const std::string& path, uint32_t ticks) {
  using namespace tarn::testing;
  // WRITTEN holds the ticks already in each file, and a new path starts at 0 with a truncated
  // file. A call for 30 and then one for 50 appends 20 records; a smaller number than before
  // appends nothing.
  auto [at, first] = written.try_emplace(path, 0);
  std::ofstream out(path, std::ios::binary | (first ? std::ios::trunc : std::ios::app));
  if (first) {
    ReplayWriter replay;
    replay.armies.push_back({army_table("Ann", 1, 2, 1, 1, true)});
    replay.armies.push_back({army_table("Bo", 2, 3, 2, 2, true)});
    out << replay.header_bytes();
  }
  std::string body;
  for (; at->second < ticks; ++at->second) ReplayRecord::tick(1).append_to(body);
  out << body;
}

}  // namespace

int run_ulxnet_script(const std::string& address_text_arg, const std::vector<std::string>& args) {
  // Never destroyed: its reader thread may still be reading when the script ends the program.
  static Game* const kept = new Game(option_or(args, "--messages", "TARN_FAKE_GAME_MESSAGES"));
  Game& game = *kept;
  std::vector<json> steps = read_script(option_or(args, "--script", "TARN_FAKE_GAME_SCRIPT"));
  auto address = parse_address(address_text_arg);
  if (!address) return 2;

  size_t next = 0;
  // Recognised only as the first step, like connect_after. Anywhere else these names match no
  // branch below and the step does nothing.
  if (!steps.empty() && steps[0][0] == "never_connect") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 6;
  }
  if (!steps.empty() && steps[0][0] == "connect_after") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number_at(steps[0], 1, 0)));
    next = 1;
  }
  int fd = connect_to(*address);
  if (fd < 0) return 2;
  game.start_reader(fd);

  int udp = -1;
  std::map<std::string, uint32_t> replays;
  for (; next < steps.size(); ++next) {
    const json& step = steps[next];
    const std::string kind = step[0];
    // A missing item, or one that is not a text, becomes an empty text, so numbers in a step have
    // to be read with number_at.
    auto text_at = [&](size_t i) { return i < step.size() && step[i].is_string() ? game.resolve(step[i]) : std::string(); };
    if (kind == "send") {
      json rest = json::array();
      // A resolved "$" text is sent as a text argument, even when the argument it stands for
      // arrived as a number.
      for (size_t i = 2; i < step.size(); ++i) rest.push_back(step[i].is_string() ? json(game.resolve(step[i])) : step[i]);
      write_all(fd, frame_of(text_at(1), rest));
    } else if (kind == "expect") {
      if (!game.expect(text_at(1))) return 3;
    } else if (kind == "bind_udp") {
      // The port has to be a text: a JSON number would come out of text_at empty and end the
      // script with 7.
      auto at = parse_address("127.0.0.1:" + text_at(1));
      udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (!at || udp < 0 || ::bind(udp, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0) return 7;
    } else if (kind == "send_udp") {
      auto to = parse_address(text_at(1));
      std::string payload = payload_of(text_at(2));
      // Needs an earlier bind_udp, whose port is then the sender the other side sees.
      if (!to || udp < 0) return 7;
      ::sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
    } else if (kind == "expect_udp" || kind == "send_udp_until") {
      // send_udp_until: [ADDRESS, PAYLOAD, WANTED, FROM]; expect_udp: [WANTED, FROM].
      const bool resend = kind == "send_udp_until";
      const size_t at = resend ? 3 : 1;
      auto to = resend ? parse_address(text_at(1)) : std::nullopt;
      const std::string resent = resend ? payload_of(text_at(2)) : std::string();
      if (udp < 0 || (resend && !to)) return 7;
      std::optional<std::string> want = step.size() > at && step[at].is_string() ? std::optional(payload_of(text_at(at)))
                                                                                 : std::nullopt;
      std::string from_wanted = text_at(at + 1);
      auto deadline = Clock::now() + kExpectWait;
      bool found = false;
      while (!found && Clock::now() < deadline) {
        // As a game does until its peers answer: the first datagrams may come
        // before the other side holds its port.
        if (resend) ::sendto(udp, resent.data(), resent.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
        pollfd p{udp, POLLIN, 0};
        // The 100 ms limit also paces the resending. A datagram that does not match starts the
        // next round, and so the next send, sooner.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        std::string payload(buffer, static_cast<size_t>(n));
        // Recorded before it is compared, so datagrams that do not match appear in the file too.
        game.record({{"udp", payload}, {"from", address_text(from)}});
        if ((!want || payload == *want) && (from_wanted.empty() || address_text(from) == from_wanted)) {
          game.last_udp_from_ = address_text(from);
          found = true;
        }
      }
      if (!found) return 4;
    } else if (kind == "replay") {
      grow_replay(replays, text_at(1), static_cast<uint32_t>(number_at(step, 2, 0)));
    } else if (kind == "wait_file") {
      const std::string path = text_at(1);
      const auto deadline = Clock::now() + kWaitFileLimit;
      while (::access(path.c_str(), F_OK) != 0) {
        if (Clock::now() >= deadline) return 8;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else if (kind == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number_at(step, 1, 0)));
    } else if (kind == "exit") {
      return static_cast<int>(number_at(step, 1, 0));
    } else if (kind == "die") {
      ::kill(::getpid(), SIGKILL);
    } else if (kind == "ignore_exit") {
      game.ignore_exit.store(true);
    } else if (kind == "grandchild") {
      long ms = static_cast<long>(number_at(step, 1, 60000));
      // The reader thread may hold a lock at the moment of the fork, so the child makes only plain
      // system calls and leaves by _exit. It does not reach the record call below.
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);  // a group of its own: only a tree kill finds it
        struct timespec t{ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
        ::_exit(0);
      }
      game.record({{"grandchild", pid}});
    } else if (kind == "cut_frame") {
      // Half of the 26 bytes is 13, which is the command's length and name; the link ends where
      // the argument count is due. The socket is shut down, not closed, so the reader's descriptor
      // stays valid while it wakes.
      std::string frame = frame_of("GameState", json::array({"Idle"}));
      write_all(fd, std::string_view(frame).substr(0, frame.size() / 2));
      ::shutdown(fd, SHUT_RDWR);
    } else if (kind == "oversize_frame") {
      std::string frame;
      put_u32(frame, 257);
      frame += std::string(257, 'A');
      put_u32(frame, 0);
      write_all(fd, frame);
    } else if (kind == "raw") {
      write_all(fd, payload_of(text_at(1)));
    } else if (kind == "burst") {
      std::string bytes;
      for (size_t i = 1; i < step.size(); ++i) {
        if (!step[i].is_array() || step[i].empty()) continue;
        json frame = step[i];
        int64_t times = 1;
        // [3000, "Pad"] loses its leading number and becomes 3000 copies of an 11-byte frame.
        // Texts here are sent as written, without resolving "$".
        if (frame[0].is_number()) {
          times = frame[0].get<int64_t>();
          frame.erase(frame.begin());
        }
        if (frame.empty() || !frame[0].is_string()) continue;
        const std::string command = frame[0];
        frame.erase(frame.begin());
        const std::string one = frame_of(command, frame);
        for (int64_t n = 0; n < times; ++n) bytes += one;
      }
      write_all(fd, bytes);
    } else if (kind == "close") {
      ::shutdown(fd, SHUT_WR);
    } else if (kind == "stop_reading") {
      game.deaf.store(true);
    } else if (kind == "flood") {
      json rest = json::array();
      for (size_t i = 2; i < step.size(); ++i) rest.push_back(step[i]);
      const std::string one = frame_of(text_at(1), rest);
      std::string chunk;
      for (int n = 0; n < 1000; ++n) chunk += one;
      // Blocks while the launcher leaves its end open but does not read, and ends once a send
      // fails. An Exit can still end the process meanwhile, from the reader thread.
      while (write_all(fd, chunk)) {
      }
      std::this_thread::sleep_for(std::chrono::minutes(10));
      return 6;
    }
  }
  // Without ignore_exit the reader may end the process before this returns; the exit code is 0
  // either way.
  return game.wait_for_exit(std::chrono::seconds(60)) ? 0 : 5;
}
