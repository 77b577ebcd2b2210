// discord_set, discord_state, discord_activity and discord_take_join. The
// window waits for them (they run on its thread): they never touch the pipe
// or wait for the thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "base/config.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/commands.hpp"
#include "desktop/discord.hpp"
#include "desktop/discord_link.hpp"
#include "platform/env.hpp"
#include "platform/thread.hpp"

namespace tarn::desktop {

namespace {

constexpr size_t kTextLimit = 120;

// The sending end of the presence thread's channel. Never destroyed, so the
// process may end while the thread runs.
struct SenderSlot {
  std::mutex mutex;
  std::optional<PresenceChannel::Sender> sender;
  std::shared_ptr<std::atomic<bool>> stop;  // the running thread's: raised when presence is switched off
};
SenderSlot& sender_slot() {
  static SenderSlot* instance = new SenderSlot();
  return *instance;
}

std::atomic<PresenceThreadStarter> thread_starter{&platform::spawn_named};

bool presence_on(const std::filesystem::path& project) {
  return json_bool(read_settings(project), "discord") == true;
}

// Starts the thread and fills the slot, or leaves the slot empty so the next
// activity tries again. The slot's lock is held by the caller.
void start_presence_thread(SenderSlot& slot, const std::string& app_id) {
  auto [sender, receiver] = PresenceChannel::open();
  auto shared_receiver = std::make_shared<PresenceChannel::Receiver>(std::move(receiver));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Detached on purpose: it ends when its channel closes (within a second or
  // two of its stop flag, however Discord behaves), or with the process.
  const bool started = thread_starter.load()("tarn-discord", [app_id, shared_receiver, stop] {
    PresenceOptions options;
    options.stop = stop;
    discord_presence_thread(app_id, std::move(*shared_receiver), std::move(options));
  });
  if (!started) return;  // no thread could be made: not reported
  slot.sender.emplace(sender);
  slot.stop = std::move(stop);
}

}  // namespace

void set_presence_thread_starter(PresenceThreadStarter starter) { thread_starter = starter; }

std::string discord_app_id(const std::filesystem::path& project) {
  if (auto variable = platform::env_raw("TARN_DISCORD_APP"); variable && is_valid_utf8(*variable)) {
    std::string_view trimmed = trim_white_space(*variable);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto text = json_text(read_online_document(project), "discord_app_id");
  if (!text) return "";
  std::string trimmed(trim_white_space(*text));
  return ascii_digits(trimmed, 0, trimmed.size()) ? trimmed : "";
}

Json discord_activity_of(const Json& page) {
  Json activity = Json::object();
  if (!page.is_object()) return activity;
  for (const char* key : {"details", "state"}) {
    if (auto text = json_text(page, key); text && !text->empty()) activity[key] = utf8_prefix(*text, kTextLimit);
  }
  if (const Json* start = json_member(page, "start")) {
    if (auto value = json_i64(*start); value && *value > 0) activity["timestamps"] = Json{{"start", *value}};
  }
  const Json* size_value = json_member(page, "size");
  const Json* max_value = json_member(page, "max");
  // A missing size or max reads 0, which no party has.
  const uint64_t size = size_value ? json_u64(*size_value).value_or(0) : 0;
  const uint64_t max = max_value ? json_u64(*max_value).value_or(0) : 0;
  if (size >= 1 && size <= max) {
    auto party = json_text(page, "party");
    activity["party"] = Json{{"id", "tarn-" + party.value_or("lobby")}, {"size", Json::array({size, max})}};
    if (auto join = json_text(page, "join"); join && !join->empty() && size < max)
      activity["secrets"] = Json{{"join", *join}};
  }
  return activity;
}

}  // namespace tarn::desktop

namespace tarn::commands {

using namespace desktop;

Json discord_set(const CommandCall& call) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  bool on = call.args.boolean("on");
  if (auto saved = write_setting(*call.app.project, "discord", Json(on)); !saved) return error_answer(saved.error());
  if (!on) {
    auto& slot = sender_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.sender) {
      slot.sender->send(std::nullopt);  // clear what Discord shows
      slot.sender.reset();              // the last sender: the thread ends
    }
    if (slot.stop) slot.stop->store(true);  // even when Discord holds it in a read
    slot.stop.reset();
  }
  return command_answer(Outcome::success(Json{{"on", on}}));
}

Json discord_state(const CommandCall& call) {
  if (!call.app.project) return Json{{"ok", true}, {"configured", false}, {"on", false}};
  PresenceStatus status = presence_status();
  return Json{{"ok", true},
              {"configured", !discord_app_id(*call.app.project).empty()},
              {"on", presence_on(*call.app.project)},
              {"connected", status.connected},
              {"error", status.error}};
}

Json discord_activity(const CommandCall& call) {
  Json off{{"ok", true}, {"off", true}};
  if (!call.app.project) return off;
  std::string app_id = discord_app_id(*call.app.project);
  if (app_id.empty() || !presence_on(*call.app.project)) return off;
  const Json& given = call.args.value("activity");
  PresenceMessage message = given.is_null() ? PresenceMessage() : PresenceMessage(discord_activity_of(given));

  std::optional<PresenceChannel::Sender> sender;
  {
    auto& slot = sender_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.sender) start_presence_thread(slot, app_id);
    if (slot.sender) sender.emplace(*slot.sender);
  }
  if (sender) sender->send(std::move(message));
  return Json{{"ok", true}};
}

Json discord_take_join(const CommandCall&) {
  auto code = take_discord_join_code();
  return Json{{"ok", true}, {"code", code ? Json(*code) : Json(nullptr)}};
}

}  // namespace tarn::commands
