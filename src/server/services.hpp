// The pieces of the account, lookup, social, admin and chat commands that
// decide what goes to the server: request paths, the admins' action table and
// the chat guard. The commands themselves are declared in server/commands.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarn {

// The answer of a command that is one signed request: the project folder
// (its sentence when there is none), the request with the stored token, and
// the result through command_answer.
Json signed_command_answer(const CommandCall& call, std::string_view method, std::string_view path,
                           const std::optional<Json>& body = std::nullopt);

// ---- Sign-in

// Why a sign-in, sign-up or password-reset answer is not kept.
inline constexpr std::string_view kNoSignInInAnswer = "the server's answer holds no token or no player name";
inline constexpr std::string_view kSignInTooLong = "the server's answer holds a token or player name too long to be one";
inline constexpr std::string_view kSignInUnsendable =
    "the server's answer holds a token that couldn't be sent back as it came";
// Far above any real sign-in token (a signed web token is under 2 KiB) or player name.
inline constexpr size_t kSignInTokenCap = 8192;
inline constexpr size_t kSignInNameCap = 256;

// Keeps the sign-in of ANSWER in account.json ("user"'s "id" and "name" null
// when the answer lacks them). An answer without a non-empty "token" is not
// stored: "The sign-in could not be kept: " and why; the earlier file is then
// removed too, since the server has just made or reset an account and the old
// sign-in no longer stands. So is one whose token is too long or not sendable.
Status keep_sign_in(const std::filesystem::path& project, const Json& answer);

// ---- Lookups

// A lookup text for a path or query: trimmed of White_Space, then percent-encoded.
std::string lookup_value(std::string_view text);

// "/api/v1/replays?limit=200" and one "&key=value" per set filter value, in
// the order q, player, map, days, min_minutes. Strings are trimmed, numbers
// written as JSON writes them; empty texts and the text "0" count as not set.
std::string replay_search_path(const Json& filter);

// ---- Admin tools

struct AdminRequest {
  std::string method;
  std::string path;
  bool sends_body = false;  // the page's body goes with the request
};

inline constexpr std::string_view kNotAnAdminTool = "That isn't one of the admins' tools.";

// The request of an admin action word (exact, letter case counts), or none.
// "map" and "report-done" name the record of BODY's "id" (a signed 64-bit
// whole number, else 0); "reports" asks for all when BODY's "all" is true.
std::optional<AdminRequest> admin_request(std::string_view action, const Json& body);

// ---- Chat

inline constexpr std::string_view kNotAChatCall = "That isn't a chat call.";

// Whether the page may pass METHOD and PATH through to the server as the
// player: GET or POST, to the chat area ("/api/v1/chat" followed by the end,
// "/" or "?") without "..", or exactly "/api/v1/friends"; the path made only
// of ASCII letters, digits and "/?=&_-".
bool chat_call_allowed(std::string_view method, std::string_view path);

}  // namespace tarn
