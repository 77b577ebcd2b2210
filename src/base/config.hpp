// The launcher's three configuration files in the project's "launcher" folder:
// online.json (read only), account.json (the stored sign-in) and settings.json
// (the player's settings). Nothing is cached: every call reads the file again,
// so an edited file counts from the next command.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarn {

inline constexpr std::string_view kNoServer =
    "Online play isn't set up in this copy yet: it has no server's address.";
inline constexpr std::string_view kAccountNotKept = "The sign-in could not be kept: ";
inline constexpr std::string_view kSettingNotSaved = "Could not save the setting: ";

// A copy of the project folder, or "The project folder was not found (set
// TARN_PROJECT to it)." when start-up found none. Touches no file.
Result<std::filesystem::path> project_folder(const App& app);

// The project folder for an asynchronous command: without one the command
// ends there and the page's call is rejected with that message (CallRejected).
std::filesystem::path project_folder_or_reject(const App& app);

std::filesystem::path launcher_folder(const std::filesystem::path& project);
std::filesystem::path online_config_path(const std::filesystem::path& project);
std::filesystem::path account_path(const std::filesystem::path& project);
std::filesystem::path settings_path(const std::filesystem::path& project);

// A configuration file's one JSON document; null when the file is missing or
// unreadable, is not UTF-8, or is not exactly one JSON document.
Json read_config_document(const std::filesystem::path& file);
// The same, telling a missing file (null) from one that holds no document:
// then the reason ("it is not valid UTF-8", "it is not valid JSON", a read
// refusal). An empty or blank file holds nothing to keep: null, as if missing.
Result<Json> load_config_document(const std::filesystem::path& file);
// online.json as a document (its users of "links" and "discord_app_id" read it so).
Json read_online_document(const std::filesystem::path& project);

// ---- online.json

struct OnlineConfig {
  std::string server;      // empty: online play is not set up in this copy
  std::string pin;         // the server certificate's SHA-256 fingerprint
  std::string update_key;  // the key that checks signed launcher updates
};

// VARIABLE when it is set, valid UTF-8 and not empty (untrimmed); else the
// document's KEY when it holds a string (trimmed of White_Space); else "".
std::string config_value(const Json& document, std::string_view key, const std::string& variable);

// From online.json with TARN_SERVER, TARN_SERVER_PIN and TARN_UPDATE_KEY over it.
OnlineConfig read_online_config(const std::filesystem::path& project);

// The configuration of a request to the server, or kNoServer when no server
// is set up. The server client builds its agent from it for every request.
Result<OnlineConfig> configured_server(const std::filesystem::path& project);

// ---- account.json

struct Account {
  std::string name;   // may be empty
  std::string token;  // never empty; a secret: never put it into a message or log
};

// True when TOKEN travels in a request header exactly as it is: visible ASCII
// only (no blank, line break, NUL or other control character, no byte past
// ASCII), so it can neither be cut, trimmed nor carry a header of its own.
bool is_sendable_token(std::string_view token);

// Absent unless "name" is a string and "token" a non-empty, sendable string
// (a file written by hand or by an older launcher may hold any text).
std::optional<Account> read_account(const std::filesystem::path& project);

// Stores {"id", "name", "token"} of a sign-in, sign-up or password-reset answer
// (answer.user.id, answer.user.name, answer.token; null when missing), readable
// by its owner only. Failure: "The sign-in could not be kept: {system's error text}".
Status save_account(const std::filesystem::path& project, const Json& answer);

// Removes account.json (sign-out, or the server asking to sign in again).
// A missing file is fine. Failure: "The sign-in could not be forgotten: "
// and, for a refusal of the player's rights, "{launcher folder}: you can't
// write to it", else "{file}: {system's error text}".
Status delete_account(const std::filesystem::path& project);

// ---- settings.json

// The refusal of a change to a settings file that can't be read: the file,
// the reason, that it was left as it is and how to go on.
std::string settings_unreadable(const std::filesystem::path& file, std::string_view reason);

// The settings object; an empty object when the file is missing, unreadable
// or holds anything but an object.
Json read_settings(const std::filesystem::path& project);

// Sets KEY to VALUE (or removes KEY when VALUE is absent), keeping every other
// member, and writes the whole object back; the read-change-write holds the
// file's process-wide lock and the write replaces the file atomically.
// Failure: "Could not save the setting: {system's error text}". A settings.json
// that exists but holds no document (see load_config_document), or a document
// that is not an object (a list, a text, null), is never replaced, and the
// failure says which file, why and what the player can do
// (settings_unreadable). An empty or blank file takes the change.
Status write_setting(const std::filesystem::path& project, std::string_view key, std::optional<Json> value);

// Sets KEY to what CHANGE makes of its current value (null when absent), the
// whole read-change-write under the file's lock, so a writer whose value
// depends on the file (a list it edits) never loses a concurrent writer's
// change. CHANGE answering nullopt leaves the file untouched. Failure as for
// write_setting.
Status update_setting(const std::filesystem::path& project, std::string_view key,
                      const std::function<std::optional<Json>(const Json* current)>& change);

// ---- lobby commands

// {"engine", "fullscreen", "size"} from a lobby command's configuration:
// "engine" and "size" when strings (else ""), "fullscreen" when a boolean (else false).
Json online_launch_options(const Json& config);

}  // namespace tarn
