#include "lobby/session_worker.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "lobby/battle_report.hpp"
#include "lobby/game_link.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/relay_address.hpp"
#include "lobby/relay_link.hpp"
#include "lobby/session_channel.hpp"
#include "lobby/session_handlers.hpp"
#include "lobby/session_sources.hpp"
#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/name_resolution.hpp"
#include "platform/thread.hpp"
#include "replay/live_watch.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// BYTES in whole kilobytes, to the nearest, and never 0 for something sent.
uint64_t whole_kilobytes(uint64_t bytes) { return bytes == 0 ? 0 : std::max<uint64_t>(1, (bytes + 512) / 1024); }

// Status lines never carry the player's token or relay ticket, whatever a
// server's or the system's text happened to hold.
StatusSink redacting_sink(StatusSink sink, const std::string& token, const std::array<uint8_t, 16>& ticket) {
  std::vector<std::string> secrets;
  if (!token.empty()) secrets.push_back(token);
  secrets.push_back(hex_lower(std::span<const uint8_t>(ticket)));
  return [sink = std::move(sink), secrets = std::move(secrets)](const std::string& line) {
    if (sink) sink(hide_secrets(line, secrets));
  };
}

// POST "/api/v1/lobbies/{id}/cancel" {"why": WHY}; the outcome is not looked at.
void post_lobby_cancel(const ApiAgent& agent, const std::string& token, uint64_t lobby_id, const std::string& why) {
  (void)api_request(agent, "POST", lobby_path(lobby_id, "cancel"), token, Json{{"why", why}});
}

// The relay's port from GET "/api/v1/info" (no token), then its first IPv4 address.
Result<SocketAddress> find_relay(const ApiAgent& agent) {
  Result<Json> info = api_error_text(api_prepare(agent, "GET", "/api/v1/info").send());
  if (!info) return Result<SocketAddress>::failure(info.error());
  // Port 0 cannot be sent to: it is no port, not a cut one.
  const Json* port_value = info->is_object() ? json_member(*info, "relay_port") : nullptr;
  std::optional<uint64_t> port = port_value ? json_u64(*port_value) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) return Result<SocketAddress>::failure(std::string(kSessionNoRelayPort));
  auto addresses = platform::resolve_host(resolver_host(server_host(agent)), static_cast<uint16_t>(*port));
  if (!addresses) return Result<SocketAddress>::failure("the relay's address: " + addresses.error());
  for (const SocketAddress& address : *addresses) {
    if (address.is_v4()) return address;
  }
  return Result<SocketAddress>::failure(std::string(kSessionNoRelayIpv4));
}

// The rejoin follower's progress: the replay bytes it holds so far.
struct CatchUpCounter {
  std::mutex lock;
  uint64_t bytes = 0;
  uint64_t read() {
    std::lock_guard guard(lock);
    return bytes;
  }
};

// Follows the running battle's replay into the params' file and waits for
// enough of it for the game to start from.
Status catch_up(const SessionInputs& inputs, const SessionState& state, const SessionTimings& timings,
                const StopFlag& follower_stop) {
  const auto& rejoin = std::get<SessionRejoin>(state.params);
  std::error_code ignored;
  std::filesystem::remove(rejoin.replay, ignored);  // the follower makes it again

  auto counter = std::make_shared<CatchUpCounter>();
  LiveFollow follow{inputs.agent, inputs.token, json_text_or_empty(state.lobby, "game"), rejoin.replay,
                    follower_stop, LiveMode::rejoin, state.own_id,
                    [counter](uint64_t offset, bool) {
                      std::lock_guard guard(counter->lock);
                      counter->bytes = offset;
                    },
                    {}};
  // Left running on purpose: its request may be held by the server long after
  // the run ends; it stops on its flag and owns copies of all it uses.
  const bool started = platform::spawn_named("tarn-rejoin-feed", [follow = std::move(follow)] {
    Status followed = live_follow(follow);
    if (!followed) {
      std::string line = "tarn-online: the battle's replay could not be followed: " + followed.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  });
  if (!started) return Status::failure(std::string(kSessionNoReplay));

  const auto deadline = Clock::now() + timings.catch_up;
  while (counter->read() < timings.catch_up_bytes && Clock::now() < deadline && !stop_raised(inputs.stop)) {
    std::this_thread::sleep_for(timings.catch_up_poll);
  }
  const uint64_t bytes = counter->read();
  if (bytes == 0) return Status::failure(std::string(kSessionNoReplay));
  inputs.status("The battle's replay so far: " + std::to_string(whole_kilobytes(bytes)) +
                " KB; the game catches up from it");
  return Status::success();
}

// The handlers' world during the loop.
class WorkerEffects : public SessionEffects {
 public:
  WorkerEffects(const SessionInputs& inputs, const SessionTimings& timings, const SessionState& state,
                std::shared_ptr<RelayLink> relay)
      : inputs_(inputs), timings_(timings), state_(state), relay_(std::move(relay)) {}

  void set_game(std::shared_ptr<GameLink> link, std::shared_ptr<platform::ChildProcess> game) {
    link_ = std::move(link);
    game_ = std::move(game);
  }

  void status(const std::string& line) override { inputs_.status(line); }
  Status send_to_game(const GameMessage& message) override {
    if (!link_) return Status::failure("no link");
    return post_game_message(*link_, message);
  }
  void post_cancel(const std::string& why) override {
    post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id, why);
  }
  Result<Json> post(const std::string& path, const std::optional<Json>& body) override {
    return api_request(inputs_.agent, "POST", path, inputs_.token, body);
  }
  void kill_game() override {
    if (game_) platform::kill_game_tree(*game_);
  }
  Result<uint16_t> peer_port(int64_t player_id) override {
    return peer_local_port(*relay_, static_cast<uint64_t>(player_id));
  }
  void start_upload(const std::string& game_id, const std::filesystem::path& folder, FileStamp start) override {
    upload_ = live_upload_start(inputs_.agent, inputs_.token, game_id, folder, start, timings_.upload);
  }
  bool upload_running() const override { return upload_.has_value(); }
  void watch_upload(std::chrono::milliseconds duration) override {
    if (upload_) live_upload_watch_until(*upload_, duration);
  }

  std::optional<LiveUpload>& upload() { return upload_; }

 private:
  const SessionInputs& inputs_;
  const SessionTimings& timings_;
  const SessionState& state_;
  std::shared_ptr<RelayLink> relay_;
  std::shared_ptr<GameLink> link_;
  std::shared_ptr<platform::ChildProcess> game_;
  std::optional<LiveUpload> upload_;
};

// The game's command line: the plan's args, the lobby-protocol option, the mod switches.
std::vector<std::string> game_arguments(const OnlineGamePlan& plan, uint16_t port) {
  std::vector<std::string> args = plan.args;
  args.push_back("--ulxnet");
  args.push_back("127.0.0.1:" + std::to_string(port));
  args.insert(args.end(), plan.mod_switches.begin(), plan.mod_switches.end());
  return args;
}

class Run {
 public:
  Run(SessionInputs inputs, const SessionTimings& timings) : inputs_(std::move(inputs)), timings_(timings) {
    inputs_.status = redacting_sink(std::move(inputs_.status), inputs_.token, inputs_.ticket);
    if (!inputs_.stop) inputs_.stop = make_stop_flag();
    state_.params = inputs_.params;
    state_.build = inputs_.build;
    state_.resume = inputs_.resume;
    state_.replays = inputs_.plan.replays;
    state_.close_grace = timings_.close_grace;
    state_.watch_window = timings_.watch_window;
  }

  // Every path out of a started run lowers the flags its helpers watch, so no
  // poll, follower or relay thread outlives it.
  ~Run() {
    poll_stop_->store(true);
    follower_stop_->store(true);
    if (relay_) relay_->stop();
  }

  Result<SessionResult> go() {
    if (Status read = read_session_records(state_, inputs_.lobby, inputs_.you); !read) return fail(read.error());
    Result<SocketAddress> relay = find_relay(inputs_.agent);
    if (!relay) return fail(relay.error());
    Result<GamePort> game_port = reserve_game_port();
    if (!game_port) return fail(game_port.error());
    state_.game_port = game_port->port;
    game_port_claim_ = std::move(game_port.value().claim);
    auto link = relay_link_open(*relay, inputs_.ticket, state_.game_port);
    if (!link) return fail("the relay link: " + link.error());
    relay_ = *link;
    for (const auto& [id, name] : state_.members) {
      if (id != state_.own_id) (void)peer_local_port(*relay_, static_cast<uint64_t>(id));
    }
    if (state_.rejoining()) {
      Status caught = catch_up(inputs_, state_, timings_, follower_stop_);
      if (stop_raised(inputs_.stop)) return left_before_the_game();
      if (!caught) return fail(caught.error());
    }
    auto listener = bind_game_listener();
    if (!listener) return fail("the game's link: " + listener.error());

    auto [sender, receiver] = make_session_channel();
    state_.battle_start = std::chrono::system_clock::now();
    state_.battle_start_stamp = platform::file_stamp_now();

    auto game = platform::start_child(inputs_.plan.program, game_arguments(inputs_.plan, socket_local_port(*listener)),
                                      inputs_.plan.cwd);
    if (!game) {
      std::string text = state_.own_name + "'s game could not be started: " + game.error();
      if (!state_.rejoining()) post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id, text);
      return fail(text);
    }
    game_ = *game;
    inputs_.status("The game is starting");

    // The reader waits for the worker rather than pile up a flooding game's
    // messages; the exit, the link's loss and the lobby's events never wait.
    GameSink sink{[sender = sender, before = inputs_.before_game_message](GameMessage message) {
                    if (before) before();
                    return sender.send_with_room(kMaxEventsBeforeGameReaderWaits, GameMessageEvent{std::move(message)});
                  },
                  [sender = sender](const std::string&) { (void)sender.send(LinkLostEvent{}); }};
    auto accepted = accept_game(listener.value(), timings_.accept, std::move(sink), inputs_.stop);
    if (!accepted && stop_raised(inputs_.stop)) return left_before_the_game();
    if (!accepted) return game_never_connected(accepted.error());
    game_link_ = *accepted;

    auto watcher = platform::JoinableThread::start("tarn-game-exit", [game = game_, sender = sender] {
      game_exit_watch(game, sender);
    });
    if (!watcher) return helpers_refused("the game's exit can't be watched: " + watcher.error());
    watcher_ = std::move(watcher.value());
    SessionPollJob poll{sender,
                        inputs_.agent,
                        inputs_.token,
                        state_.lobby_id,
                        lobby_record_seq(state_.lobby).value_or(0),
                        poll_stop_,
                        timings_.poll_retry,
                        timings_.poll_retry_long};
    auto poller = platform::JoinableThread::start("tarn-session-poll",
                                                  [poll = std::move(poll)]() mutable { lobby_events_poll(std::move(poll)); });
    if (!poller) return helpers_refused("the lobby's events can't be followed: " + poller.error());
    poller_ = std::move(poller.value());

    WorkerEffects effects(inputs_, timings_, state_, relay_);
    effects.set_game(game_link_, game_);
    std::optional<int32_t> exit_code = main_loop(receiver, effects);
    return after_loop(receiver, effects, exit_code);
  }

 private:
  Result<SessionResult> fail(std::string text) {
    follower_stop_->store(true);
    if (relay_) relay_->stop();
    return Result<SessionResult>::failure(std::move(text));
  }

  // A game that has not connected: its whole tree goes, and it is reaped here
  // (no exit watcher runs yet).
  void end_unconnected_game() {
    platform::kill_game_tree(*game_);
    (void)game_->wait();
  }

  Result<SessionResult> game_never_connected(const std::string& error) {
    end_unconnected_game();
    relay_->stop();
    post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id,
                      state_.own_name + "'s game didn't connect to its launcher.");
    return fail("the game didn't connect to the launcher: " + error);
  }

  // The player left before the game was playing (while catching up, or before
  // it connected): the run ends at once, a start called off as any leave is.
  Result<SessionResult> left_before_the_game() {
    if (game_) {
      inputs_.status("Closing the game");
      end_unconnected_game();
    }
    follower_stop_->store(true);
    relay_->stop();
    SessionResult result;
    if (!state_.rejoining()) {
      result.call_off_reason = left_the_start();
      post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id, *result.call_off_reason);
    }
    return result;
  }

  std::string left_the_start() const { return state_.own_name + " left the start."; }

  // The launcher ended the game itself: the player left, or it was asked to
  // close (and killed when it did not).
  bool closed_by_us() const { return stop_raised(inputs_.stop) || state_.killed || state_.kill_deadline.has_value(); }

  // A helper thread could not start: the run cannot go on without it.
  Result<SessionResult> helpers_refused(const std::string& error) {
    platform::kill_game_tree(*game_);
    if (!watcher_.joinable()) (void)game_->wait();
    post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id, state_.own_name + "'s game couldn't start.");
    return fail(error);
  }

  void kill_once() {
    if (state_.killed) return;
    inputs_.status("Closing the game");
    platform::kill_game_tree(*game_);
    state_.killed = true;
  }

  std::optional<int32_t> main_loop(SessionReceiver& receiver, WorkerEffects& effects) {
    auto last_counters = Clock::now();
    for (;;) {
      if (stop_raised(inputs_.stop)) {
        kill_once();
      } else if (state_.kill_deadline && Clock::now() >= *state_.kill_deadline) {
        kill_once();
      }
      SessionReceived got = receiver.receive(timings_.receive);
      if (got.kind == SessionReceived::NoSenders) return std::nullopt;
      if (got.kind == SessionReceived::TimedOut) {
        if (Clock::now() - last_counters > timings_.counters_every) {
          inputs_.status("The relay: " + std::to_string(relay_->out_count()) + " packets out, " +
                         std::to_string(relay_->in_count()) + " in" +
                         (relay_->answered() ? "" : " (the relay hasn't answered)"));
          last_counters = Clock::now();
        }
        continue;
      }
      SessionEvent& event = *got.item;
      if (auto* exit = std::get_if<GameExitEvent>(&event)) {
        const std::optional<int32_t> code = exit->code;
        finish_reading(receiver, effects);
        return code;
      }
      handle(event, effects);
    }
  }

  void handle(const SessionEvent& event, WorkerEffects& effects) {
    if (auto* message = std::get_if<GameMessageEvent>(&event)) {
      // Once the player has left, the game is being closed and nothing it
      // says is answered: its messages are only taken off the channel. Its
      // battle's result is kept all the same (the game may have sent it just
      // before the leave), for the server waits for every player's.
      if (stop_raised(inputs_.stop) && message->message.command != "GameResult") return;
      handle_game_message(state_, effects, message->message);
    } else if (auto* server = std::get_if<ServerEvent>(&event)) {
      handle_server_event(state_, effects, server->event);
    } else if (std::holds_alternative<LobbyClosedEvent>(event)) {
      handle_lobby_closed(state_, effects);
    } else if (std::holds_alternative<LinkLostEvent>(event)) {
      link_ended_ = true;  // nothing more to read; the run still waits for the game's exit
    }
    tell_steps();
  }

  // The caller follows the battle's steps: each is told once, when first seen.
  void tell_steps() {
    auto tell = [this](bool reached, bool& told, SessionStep step) {
      if (!reached || told) return;
      told = true;
      if (inputs_.step) inputs_.step(step);
    };
    tell(state_.battle_begun, told_battle_, SessionStep::battle_begun);
    tell(!state_.results.empty(), told_result_, SessionStep::result_given);
  }

  // The game has exited, but what it wrote last (its results, "Ended") may
  // still be on its way: messages the reader took and the loop has not yet
  // handled, and bytes the link still holds. They are all handled, up to the
  // link's end, before the run goes on. Once the game's end of the link has
  // closed, all it wrote is in hand and the reader gets through it however
  // long a busy machine makes it take; only a link that a process the game
  // left behind holds open is waited for no longer than the bound.
  void finish_reading(SessionReceiver& receiver, WorkerEffects& effects) {
    const auto deadline = Clock::now() + timings_.finish_reading;
    while (!link_ended_) {
      auto wait = timings_.receive;
      if (!game_link_->game_end_closed()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        wait = std::min(left, wait);
      }
      SessionReceived got = receiver.receive(wait);
      if (got.kind == SessionReceived::NoSenders) return;
      if (got.kind == SessionReceived::Item) handle(*got.item, effects);
    }
    // Whatever did arrive is handled all the same.
    for (SessionReceived got = receiver.receive(std::chrono::milliseconds(0)); got.kind == SessionReceived::Item;
         got = receiver.receive(std::chrono::milliseconds(0))) {
      handle(*got.item, effects);
    }
  }

  Result<SessionResult> after_loop(SessionReceiver& receiver, WorkerEffects& effects,
                                   std::optional<int32_t> exit_code) {
    // The battle's replay is looked for before the exit is told: from then on
    // the page says what is being sent, and a replay the game never wrote isn't.
    std::optional<std::filesystem::path> replay;
    if (state_.battle_begun && state_.replays) replay = find_new_replay(*state_.replays, state_.battle_start_stamp);
    if (inputs_.step) {
      if (state_.battle_begun && !replay) inputs_.step(SessionStep::no_replay);
      inputs_.step(SessionStep::game_exited);
    }
    poll_stop_->store(true);
    follower_stop_->store(true);
    inputs_.status("The game closed; the relay carried " + std::to_string(relay_->out_count()) + " packets out and " +
                   std::to_string(relay_->in_count()) + " in");
    relay_->stop();
    if (!state_.battle_begun && !state_.call_off_reason) {
      std::string reason = stop_raised(inputs_.stop) ? left_the_start() : state_.own_name + "'s game closed before the battle.";
      post_lobby_cancel(inputs_.agent, inputs_.token, state_.lobby_id, reason);
      state_.call_off_reason = reason;
    }
    if (effects.upload()) {
      LiveUploadTotal total = live_upload_bytes(*effects.upload());
      if (total.bytes != 0) {
        const std::string kb = std::to_string(whole_kilobytes(total.bytes));
        // Only an acknowledged end makes the server's copy whole.
        inputs_.status(total.end_taken ? "The live replay is complete on the server (" + kb + " KB)"
                                       : "The live replay on the server is incomplete (" + kb +
                                             " KB): its end didn't reach the server");
      }
      effects.upload().reset();
    }
    SessionResult result;
    if (state_.battle_begun) {
      BattleReport report{inputs_.agent,   inputs_.token,  state_.lobby,   state_.lobby_id,
                          state_.own_name, state_.replays, state_.battle_start_stamp,
                          state_.results,  inputs_.status, inputs_.stop,   inputs_.lobby_threads};
      report.result_told = [this](const BattleReported& told) {
        if (!inputs_.step) return;
        inputs_.step(told.result_in           ? SessionStep::result_in
                     : told.result_unanswered ? SessionStep::result_sent
                                              : SessionStep::result_missed);
      };
      report.replay_told = [this](const BattleReported& told) {
        if (!inputs_.step) return;
        inputs_.step(told.replay_in           ? SessionStep::replay_in
                     : told.replay_unanswered ? SessionStep::replay_sent
                                              : SessionStep::replay_missed);
      };
      static_cast<BattleReported&>(result) = report_battle(report, replay);
      result.stopped_unexpectedly = !state_.game_said_ended && !closed_by_us();
    }
    result.call_off_reason = state_.call_off_reason;
    result.exit_code = exit_code;
    result.battle_begun = state_.battle_begun;
    if (inputs_.on_channel_peak) inputs_.on_channel_peak(receiver.peak());
    receiver.close();  // a reader waiting for room is let go before its link is ended and joined
    game_link_.reset();
    watcher_.join();
    poller_.join();
    return result;
  }

  SessionInputs inputs_;
  const SessionTimings& timings_;
  SessionState state_;
  StopFlag poll_stop_ = make_stop_flag();
  StopFlag follower_stop_ = make_stop_flag();
  std::shared_ptr<RelayLink> relay_;
  std::shared_ptr<platform::ChildProcess> game_;
  std::shared_ptr<GameLink> game_link_;
  platform::JoinableThread watcher_;
  platform::JoinableThread poller_;
  // Held for the whole run, so no other launcher hands the game's port to its own game.
  std::optional<platform::TcpListener> game_port_claim_;
  bool link_ended_ = false;  // the reader reached the end of the game's link
  bool told_battle_ = false;
  bool told_result_ = false;
};

}  // namespace

Result<SessionResult> run_online_session(SessionInputs inputs, const SessionTimings& timings) {
  Run run(std::move(inputs), timings);
  return run.go();
}

}  // namespace tarn
