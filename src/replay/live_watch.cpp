#include "replay/live_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/text.hpp"
#include "game/manifests.hpp"
#include "game/placeholders.hpp"
#include "launch/running_games.hpp"
#include "platform/open_file.hpp"
#include "platform/thread.hpp"
#include "replay_format/replay_reader.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLiveHeaders = {"x-live-total", "x-live-ended", "x-live-sender"};

// Sleeps WAIT in steps, returning early once STOP is raised.
void wait_unless_stopped(const LiveFollow& follow, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (!follow.stop->load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::this_thread::sleep_for(std::min(left, follow.timing.step));
  }
}

std::string file_error(const fs::path& file, int error) {
  return prefixed_error_text(file, std::error_code(error != 0 ? error : EIO, std::system_category()));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The follower thread's body: publishes only into the record of its own watch.
void follow_for_watch(const LiveFollow& base, uint64_t generation) {
  LiveFollow follow = base;
  follow.publish = [generation](uint64_t offset, bool ended) {
    LiveWatchState& state = live_watch_state();
    std::lock_guard hold(state.mutex);
    if (state.record && state.record->generation == generation) {
      state.record->bytes = offset;
      state.record->ended = ended;
    }
  };
  Status followed = live_follow(follow);
  LiveWatchState& state = live_watch_state();
  std::lock_guard hold(state.mutex);
  if (!followed && state.record && state.record->generation == generation) state.record->error = followed.error();
  // However it ended, it no longer follows.
  follow.stop->store(true);
}

}  // namespace

std::optional<uint64_t> read_live_total(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_u64(text);
}

std::optional<int64_t> read_live_sender(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  auto magnitude = parse_decimal_u64(text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - *magnitude);
  }
  if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

std::string live_file_name(std::string_view game) { return "live-" + alnum_only(game, 32) + ".VLDMReplay"; }

std::string live_follow_path(std::string_view game, uint64_t from, bool rejoin) {
  return "/api/v1/live/" + url_encode(game) + "?from=" + std::to_string(from) + (rejoin ? "&rejoin=1" : "");
}

Status live_follow(const LiveFollow& follow) {
  const bool rejoin = follow.mode == LiveMode::rejoin;
  std::error_code ec;
  uint64_t offset = fs::file_size(follow.file, ec);
  if (ec) offset = 0;
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> out(platform::open_for_appending(follow.file));
  if (!out) return Status::failure(file_error(follow.file, errno));

  unsigned refusals = 0;
  const auto wait = rejoin ? follow.timing.rejoin_wait : follow.timing.watch_wait;
  while (!follow.stop->load()) {
    // The stop flag ends a request in flight too, so a server that trickles cannot hold the follower.
    auto got = api_get_bytes(follow.agent, live_follow_path(follow.game, offset, rejoin), follow.token, kLiveHeaders,
                             follow.stop);
    // A follower stopped while its request was out appends nothing more.
    if (follow.stop->load()) break;
    if (!got) {
      ++refusals;
      if (refusals >= follow.timing.refusal_limit || got.error().find("isn't live") != std::string::npos) {
        return Status::failure(got.error());
      }
      wait_unless_stopped(follow, wait);
      continue;
    }
    const auto& headers = got->headers;
    if (rejoin && read_live_sender(headers[2].value_or("")) == std::optional<int64_t>(follow.player_id)) {
      // The player's own upload served back: not this battle's news.
      wait_unless_stopped(follow, follow.timing.own_sender_pause);
      refusals = 0;
      continue;
    }
    const std::string& body = got->body;
    // The whole file stays within what the replay readers take: the rest would never be read.
    if (body.size() > follow.file_cap - std::min(offset, follow.file_cap)) {
      return Status::failure("the battle's replay grew past " + size_text(follow.file_cap) +
                             ", more than this launcher takes for a replay; nothing more of it was kept");
    }
    errno = 0;
    if (!body.empty() && (std::fwrite(body.data(), 1, body.size(), out.get()) != body.size() ||
                          std::fflush(out.get()) != 0)) {
      return Status::failure(file_error(follow.file, errno));
    }
    offset += body.size();
    bool ended = !rejoin && headers[1].value_or("") == "1";
    if (follow.publish) follow.publish(offset, ended);
    if (ended) break;
    refusals = 0;
    auto total = read_live_total(headers[0].value_or(""));
    if (total && *total > offset) continue;
    wait_unless_stopped(follow, wait);
  }
  return Status::success();
}

LiveWatchState& live_watch_state() {
  static LiveWatchState state;
  return state;
}

Outcome online_live_outcome(const fs::path& project) {
  auto list = api_call_signed(project, "GET", "/api/v1/live");
  if (!list) return Outcome::failure(list.error());
  return Outcome::success(std::move(list).value());
}

Outcome online_live_watch_outcome(const fs::path& project, std::string_view game, std::string_view engine,
                                  const LiveTiming& timing) {
  auto manifest = online_engine(project, engine);
  if (!manifest) return Outcome::failure(manifest.error());
  auto replays = engine_replays(*manifest);
  if (!replays) return Outcome::failure("That engine keeps no replays.");
  std::string error;
  auto dir = expand_placeholders(replays->dir, launch_context(base_launch_paths(project)), error);
  if (!dir) return Outcome::failure(error);
  fs::path folder(*dir);
  if (Status checked = check_roots_own_path(folder); !checked) return Outcome::failure(checked.error());
  if (Status made = make_folders(folder); !made) return Outcome::failure(made.error());
  fs::path file = folder / live_file_name(game);

  auto agent = server_agent(project);
  if (!agent) return Outcome::failure(agent.error());
  auto account = read_account(project);
  if (!account) return Outcome::failure(std::string(kSignInFirst));
  auto first = api_get_bytes(*agent, live_follow_path(game, 0, false), account->token, {});
  if (!first) return Outcome::failure(first.error());
  if (!replay_read_header(first->body)) return Outcome::failure(std::string(kNotWatchableYet));

  // The old follower stops before the file is replaced: watching the same
  // game again must not let it append stale bytes to the new file.
  LiveWatchState& state = live_watch_state();
  {
    std::lock_guard hold(state.mutex);
    if (state.record) state.record->stop->store(true);
  }
  // A new file by rename: a handle the old follower still holds writes into the old one.
  if (Status written = write_file_whole(file, first->body, Durability::cache); !written) {
    return Outcome::failure(prefixed_error_text(path_text(file), written.error()));
  }

  StopFlag stop = make_stop_flag();
  uint64_t generation;
  {
    std::lock_guard hold(state.mutex);
    if (state.record) state.record->stop->store(true);
    generation = ++state.generations;
    state.record = LiveWatchRecord{std::string(game), "", stop, first->body.size(), false, generation};
  }
  LiveFollow follow{*agent, account->token, std::string(game), file, stop, LiveMode::watch, 0, nullptr, timing};
  if (Status started = platform::start_named("tarn-live-follow", [follow, generation] {
        follow_for_watch(follow, generation);
      });
      !started) {
    stop->store(true);
    return Outcome::failure(started.error());
  }
  return Outcome::success(Json{{"file", path_text(file)}, {"engine", json_text_or_empty(*manifest, "id")}});
}

Json online_live_state_answer() {
  LiveWatchState& state = live_watch_state();
  std::lock_guard hold(state.mutex);
  if (!state.record) return Json{{"ok", true}, {"game", nullptr}};
  const LiveWatchRecord& record = *state.record;
  return Json{{"ok", true},          {"game", record.game},   {"bytes", record.bytes},
              {"ended", record.ended}, {"error", record.error},
              {"following", !record.stop->load() && !record.ended}};
}

Json online_live_stop_answer() {
  LiveWatchState& state = live_watch_state();
  std::lock_guard hold(state.mutex);
  if (state.record) state.record->stop->store(true);
  return Json{{"ok", true}};
}

}  // namespace tarn
