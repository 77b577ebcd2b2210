// The table of every command the page can invoke: name, arguments (in the
// order they are taken), where it runs, the managed state it takes, and its body.
#include "app/command_table.hpp"

#include "catalog/commands.hpp"
#include "content/commands.hpp"
#include "desktop/commands.hpp"
#include "game/commands.hpp"
#include "launch/commands.hpp"
#include "lobby/commands.hpp"
#include "replay/commands.hpp"
#include "server/commands.hpp"

namespace tarn {
namespace {

// Maps the command names the page sends to the functions that carry them out. Each row ties a name
// and its argument list to a function pointer into one of the included command headers, so no
// command's logic is here and none of it runs when the table is built. A caller gets the rows as a
// read-only span from the one function visible outside this file, then has in a single row what it
// needs to unpack the arguments, choose where to run and call the body. The rows are constant and
// nothing here changes them, so there is no shared state to guard.
constexpr Runs Sync = Runs::Sync;
// Like its neighbour, a short name for an enumerator, so that the column in the rows stays narrow;
// the unnamed namespace keeps both names from clashing with an Async or Sync elsewhere. The choice
// is separate from the state a row asks for: mod_install is Async with State::None, while maps is
// Sync with State::App.
constexpr Runs Async = Runs::Async;

// Rows are filled by position, so a change to the order of CommandRow's fields has to be matched
// in every row. Argument order matters in the same way: online_password lists old and then new,
// both Text, so swapping them would still compile but hand each value over in the other's place.
// Empty braces mean the command takes no arguments. For example, the update_install row says one
// Text argument called kind, run Async, with State::AppOnlineShell, the only row that asks for
// that state. A new command needs its function declared in an included header and a row here; the
// group comments only sort the rows for the reader. The name strings are what the page calls by,
// so renaming one breaks its callers even though the C++ still builds. Keep names unique, since a
// plain array does not reject a second row with the same one.
const CommandRow kCommands[] = {
    // game
    {"open_folder", {{"which", ArgType::Text}}, Sync, State::None, &commands::open_folder},
    {"open_link", {{"which", ArgType::Text}}, Sync, State::App, &commands::open_link},
    {"set_game_dir", {{"dir", ArgType::Text}}, Sync, State::App, &commands::set_game_dir},
    {"set_muted", {{"names", ArgType::TextList}}, Sync, State::App, &commands::set_muted},
    {"install", {}, Sync, State::App, &commands::install},
    {"launch", {{"config", ArgType::Value}, {"session", ArgType::Text}}, Sync, State::App, &commands::launch},
    {"launch_preview", {{"config", ArgType::Value}}, Sync, State::App, &commands::launch_preview},
    {"logs", {}, Sync, State::App, &commands::logs},
    {"read_log", {{"file", ArgType::Text}}, Sync, State::App, &commands::read_log},
    // catalog
    {"maps", {}, Sync, State::App, &commands::maps},
    {"mods", {}, Sync, State::App, &commands::mods},
    {"set_mod", {{"uid", ArgType::Text}, {"on", ArgType::Bool}}, Sync, State::App, &commands::set_mod},
    {"mod_install", {{"path", ArgType::Text}}, Async, State::None, &commands::mod_install},
    {"mod_remove", {{"uid", ArgType::Text}}, Async, State::App, &commands::mod_remove},
    {"refresh_maps", {}, Async, State::App, &commands::refresh_maps},
    // server
    {"online_signin", {{"name", ArgType::Text}, {"password", ArgType::Text}}, Async, State::App, &commands::online_signin},
    {"online_signup", {{"invite", ArgType::Text}, {"name", ArgType::Text}, {"password", ArgType::Text}}, Async, State::App, &commands::online_signup},
    {"online_signout", {}, Async, State::App, &commands::online_signout},
    {"online_me", {}, Async, State::App, &commands::online_me},
    {"online_password", {{"old", ArgType::Text}, {"new", ArgType::Text}}, Async, State::App, &commands::online_password},
    {"online_password_reset", {{"name", ArgType::Text}, {"code", ArgType::Text}, {"new", ArgType::Text}}, Async, State::App, &commands::online_password_reset},
    {"online_players", {{"search", ArgType::Text}}, Async, State::App, &commands::online_players},
    {"online_player", {{"name", ArgType::Text}}, Async, State::App, &commands::online_player},
    {"online_games", {{"player", ArgType::Text}}, Async, State::App, &commands::online_games},
    {"online_friends", {}, Async, State::App, &commands::online_friends},
    {"online_friend", {{"name", ArgType::Text}, {"add", ArgType::Bool}}, Async, State::App, &commands::online_friend},
    {"online_replays", {}, Async, State::App, &commands::online_replays},
    {"online_replay_search", {{"filter", ArgType::Value}}, Async, State::App, &commands::online_replay_search},
    {"online_report", {{"name", ArgType::Text}, {"reason", ArgType::Text}}, Async, State::App, &commands::online_report},
    {"online_admin", {{"action", ArgType::Text}, {"body", ArgType::Value}}, Async, State::App, &commands::online_admin},
    {"online_status", {}, Async, State::App, &commands::online_status},
    {"online_notice", {}, Async, State::App, &commands::online_notice},
    {"chat_call", {{"method", ArgType::Text}, {"path", ArgType::Text}, {"body", ArgType::OptionalValue}}, Async, State::App, &commands::chat_call},
    {"crash_preview", {{"file", ArgType::Text}}, Async, State::App, &commands::crash_preview},
    {"crash_send", {{"file", ArgType::Text}, {"note", ArgType::Text}}, Async, State::App, &commands::crash_send},
    // content
    {"engines", {}, Sync, State::App, &commands::engines},
    {"content", {}, Sync, State::App, &commands::content},
    {"engine_install", {{"id", ArgType::Text}}, Async, State::App, &commands::engine_install},
    {"engine_remove", {{"id", ArgType::Text}}, Async, State::App, &commands::engine_remove},
    {"content_install", {{"id", ArgType::Text}}, Async, State::App, &commands::content_install},
    {"update_check", {}, Async, State::App, &commands::update_check},
    {"update_install", {{"kind", ArgType::Text}}, Async, State::AppOnlineShell, &commands::update_install},
    // replay
    {"replays", {}, Sync, State::App, &commands::replays},
    {"saves", {}, Sync, State::App, &commands::saves},
    {"online_live_state", {}, Sync, State::None, &commands::online_live_state},
    {"online_live_stop", {}, Sync, State::None, &commands::online_live_stop},
    {"map_share", {{"on", ArgType::Bool}}, Sync, State::None, &commands::map_share},
    {"replay_setup", {{"file", ArgType::Text}, {"file_bytes", ArgType::OptionalValue}}, Async, State::None, &commands::replay_setup},
    {"online_replay_get", {{"id", ArgType::I64}, {"engine", ArgType::Text}}, Async, State::App, &commands::online_replay_get},
    {"online_live", {}, Async, State::App, &commands::online_live},
    {"online_live_watch", {{"game", ArgType::Text}, {"engine", ArgType::Text}}, Async, State::App, &commands::online_live_watch},
    {"vault_maps", {{"search", ArgType::Text}}, Async, State::App, &commands::vault_maps},
    {"vault_map_preview", {{"id", ArgType::I64}}, Async, State::App, &commands::vault_map_preview},
    {"vault_map_get", {{"id", ArgType::I64}}, Async, State::App, &commands::vault_map_get},
    {"vault_map_share", {{"folder", ArgType::Text}, {"author", ArgType::Text}, {"permission", ArgType::Text}, {"note", ArgType::Text}, {"description", ArgType::Text}}, Async, State::App, &commands::vault_map_share},
    {"map_fetch", {{"address", ArgType::Text}, {"folder", ArgType::Text}}, Async, State::App, &commands::map_fetch},
    // lobby
    {"online_info", {}, Sync, State::AppOnline, &commands::online_info},
    {"online_lobbies", {}, Async, State::App, &commands::online_lobbies},
    {"online_host", {{"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_host},
    {"online_join", {{"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_join},
    {"online_leave", {}, Async, State::AppOnline, &commands::online_leave},
    {"online_kick", {{"user", ArgType::I64}}, Async, State::AppOnline, &commands::online_kick},
    {"online_chat", {{"text", ArgType::Text}}, Async, State::AppOnline, &commands::online_chat},
    {"online_change", {{"op", ArgType::Value}, {"mine", ArgType::Bool}}, Async, State::AppOnline, &commands::online_change},
    {"online_launch", {{"session", ArgType::Text}, {"rev", ArgType::U64}}, Async, State::AppOnline, &commands::online_launch},
    {"online_want", {{"kind", ArgType::Text}, {"name", ArgType::Text}}, Async, State::AppOnline, &commands::online_want},
    {"online_rejoinable", {}, Async, State::App, &commands::online_rejoinable},
    {"online_rejoin", {{"id", ArgType::U64}, {"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_rejoin},
    {"online_resume", {{"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_resume},
    {"online_queue", {{"join", ArgType::Bool}, {"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_queue},
    {"online_queue_poll", {{"config", ArgType::Value}}, Async, State::AppOnline, &commands::online_queue_poll},
    {"net_test", {}, Async, State::App, &commands::net_test},
    // desktop
    {"discord_state", {}, Sync, State::App, &commands::discord_state},
    {"discord_set", {{"on", ArgType::Bool}}, Sync, State::App, &commands::discord_set},
    {"discord_activity", {{"activity", ArgType::Value}}, Sync, State::App, &commands::discord_activity},
    {"discord_take_join", {}, Sync, State::None, &commands::discord_take_join},
    {"lan_info", {}, Async, State::None, &commands::lan_info},
    {"lan_games", {}, Async, State::None, &commands::lan_games},
    {"internet_info", {}, Async, State::None, &commands::internet_info},
    {"internet_port", {{"open", ArgType::Bool}}, Async, State::None, &commands::internet_port},
};

}  // namespace

// The span takes its length from the array's type, so a row added above is included with no count
// to update. It is a view and copies no rows; because the array has static storage, a caller may
// keep the span, or a pointer to a row, until the program ends. The elements are const, so the
// table cannot be altered through it. Rows come out in the order they are written, grouped by area
// and not sorted by name, so a binary search on the name would not work. This function sits
// outside the unnamed namespace because the array itself cannot be named from other files.
std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace tarn
