// Any bytes as the server's answer to the lobby events long poll: the record
// and event readers, then the events loop itself over that one answer (its
// requests and thread starts replaced by recorders). Nothing may fault, and
// the loop must end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "lobby/lobby_events.hpp"
#include "lobby/lobby_files.hpp"
#include "lobby/lobby_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tarn::parse_json(text);
  if (!value) return 0;

  const auto answer = tarn::read_lobby_events_answer(*value);
  if (answer.events.size() != answer.raw_events.size()) std::abort();
  (void)tarn::lobby_record_id(answer.lobby);
  (void)tarn::lobby_record_seq(answer.lobby);
  (void)tarn::lobby_record_version(answer.lobby);
  (void)tarn::lobby_record_lists(answer.lobby, 42);
  for (const auto& event : answer.events) {
    if (auto file = tarn::parse_lobby_file_text(event.text)) {
      auto ref = tarn::lobby_file_ref(*file);
      (void)tarn::is_lobby_file_kind(ref.kind);
      (void)tarn::lobby_zip_name("got", ref.kind, ref.name);
    }
  }

  tarn::Online online;
  tarn::LobbySession session;
  session.lobby_id = 7;
  tarn::LobbyEventsJob job;
  job.stop = session.stop;
  job.online = online;
  job.lobby_id = 7;
  job.own_id = 42;
  online.lock()->session = std::move(session);

  int polls = 0;
  tarn::LobbyEventsHooks hooks;
  hooks.poll = [&](const std::filesystem::path&, const std::string&, const tarn::StopFlag& stop) {
    if (polls++ > 0) stop->store(true);
    return tarn::ApiAnswer{tarn::Result<tarn::Json>(*value), 200};
  };
  hooks.sleep = [](std::chrono::milliseconds, const tarn::StopFlag&) {};
  hooks.launch = [](const std::filesystem::path&, const tarn::Online&, const tarn::Json&) {};
  hooks.share = [](const tarn::LobbyEventsJob&, const tarn::Json&) {};
  hooks.fetch = [](const tarn::LobbyEventsJob&, const tarn::Json&) {};
  tarn::lobby_events_thread(job, hooks);
  return 0;
}
