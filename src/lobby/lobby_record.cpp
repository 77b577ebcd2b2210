/*
 * Reads the server's lobby JSON into plain typed values and builds the request paths that go with
 * it. Nothing here keeps state: a function takes one JSON value and hands back an optional, a text
 * or a small struct, leaving it to the caller to decide what a missing value means. An events
 * answer passes through read_lobby_events_answer, which reads its elements one by one with
 * read_lobby_event, and that in turn settles the kind and the user's id.
 */
#include "lobby/lobby_record.hpp"

namespace tarn {

namespace {

std::optional<uint64_t> u64_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value ? json_u64(*value) : std::nullopt;
}

}  // namespace

std::optional<uint64_t> lobby_record_id(const Json& lobby) { return u64_member(lobby, "id"); }
std::optional<uint64_t> lobby_record_seq(const Json& lobby) { return u64_member(lobby, "seq"); }
std::string lobby_record_name(const Json& lobby) { return json_text_or_empty(lobby, "name"); }
std::string lobby_record_version(const Json& lobby) { return json_text_or_empty(lobby, "version"); }

bool lobby_record_has_setup(const Json& lobby) {
  const Json* setup = json_member(lobby, "setup");
  return setup != nullptr && setup->is_object();
}

std::optional<int64_t> account_id_of(const Json& record) {
  const Json* id = json_member(record, "id");
  return id ? json_i64(*id) : std::nullopt;
}

bool lobby_record_lists(const Json& lobby, int64_t id) {
  const Json* members = json_member(lobby, "members");
  if (members == nullptr || !members->is_array()) return false;
  for (const Json& member : *members) {
    // Compares an optional with a plain number: a member without a readable id is none, which
    // equals no ID, not even 0, so it is passed over.
    if (account_id_of(member) == id) return true;
  }
  return false;
}

LobbyEventKind lobby_event_kind(const Json& kind) {
  if (!kind.is_string()) return LobbyEventKind::Other;
  // get_ref throws on a value of another type, so the is_string test has to come first.
  const auto& text = kind.get_ref<const std::string&>();
  static constexpr std::pair<std::string_view, LobbyEventKind> kKinds[] = {
      {"joined", LobbyEventKind::Joined}, {"kicked", LobbyEventKind::Kicked},   {"left", LobbyEventKind::Left},
      {"chat", LobbyEventKind::Chat},     {"notice", LobbyEventKind::Notice},   {"launch", LobbyEventKind::Launch},
      {"closed", LobbyEventKind::Closed}, {"cancelled", LobbyEventKind::Cancelled}, {"want", LobbyEventKind::Want},
      {"file", LobbyEventKind::File},     {"rejoin", LobbyEventKind::Rejoin},
  };
  for (const auto& [name, value] : kKinds) {
    if (text == name) return value;
  }
  return LobbyEventKind::Other;
}

LobbyEvent read_lobby_event(const Json& event) {
  LobbyEvent out;
  // A non-object still yields an event, of kind Other and without a position, instead of being
  // dropped.
  if (!event.is_object()) return out;
  out.seq = u64_member(event, "seq");
  if (const Json* kind = json_member(event, "kind")) out.kind = lobby_event_kind(*kind);
  if (const Json* user = json_member(event, "user")) {
    out.user_id = account_id_of(*user);
    out.user_name = json_text_or_empty(*user, "name");
  }
  out.text = json_text_or_empty(event, "text");
  return out;
}

LobbyEventsAnswer read_lobby_events_answer(const Json& answer) {
  LobbyEventsAnswer out;
  if (const Json* events = json_member(answer, "events"); events != nullptr && events->is_array()) {
    out.raw_events = *events;
    out.events.reserve(events->size());
    // One event is pushed per element, whatever it holds, so events[i] and raw_events[i] speak of
    // the same element.
    for (const Json& event : *events) out.events.push_back(read_lobby_event(event));
  }
  out.closed = json_bool(answer, "closed").value_or(false);
  if (const Json* lobby = json_member(answer, "lobby")) out.lobby = *lobby;
  return out;
}

std::optional<Json> parse_lobby_file_text(const std::string& text) { return parse_json(text); }

// Neither text is checked here: both may be empty or hold path separators. queue_lobby_job tests
// them before they reach a path or a file name.
LobbyFileRef lobby_file_ref(const Json& value) {
  return {json_text_or_empty(value, "kind"), json_text_or_empty(value, "name")};
}

std::chrono::milliseconds empty_poll_pause(std::chrono::steady_clock::time_point sent) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  // An answer that came after 40 ms gives a pause of 210 ms; one held for 250 ms or longer gives
  // none, so the result is never negative.
  return since >= kEmptyPollFloor ? std::chrono::milliseconds(0) : kEmptyPollFloor - since;
}

std::string lobby_events_path(uint64_t lobby_id, uint64_t after) {
  return "/api/v1/lobbies/" + std::to_string(lobby_id) + "/events?after=" + std::to_string(after) + "&wait=20";
}

// ACTION is put in unencoded, so it has to be fit for a URL already. lobby_files_path adds its
// query to the result: for lobby 7 it starts from "/api/v1/lobbies/7/files".
std::string lobby_path(uint64_t lobby_id, std::string_view action) {
  return "/api/v1/lobbies/" + std::to_string(lobby_id) + "/" + std::string(action);
}

}  // namespace tarn
