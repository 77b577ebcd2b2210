// Requests made as the signed-in player, and the agent for the configured
// server. Configuration and sign-in are read again on every call, so a
// sign-in, sign-out or edited online.json counts from the next request.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "server/api.hpp"

namespace tarn {

inline constexpr std::string_view kSignInFirst = "Sign in first.";
// A failed signed request whose text holds this makes the launcher forget the sign-in.
inline constexpr std::string_view kSignInAgain = "sign in again";

// A fresh agent for the server of online.json (or TARN_SERVER / TARN_SERVER_PIN):
// "Online play isn't set up in this copy yet: it has no server's address."
// when none is set, else api_agent's own failure.
Result<ApiAgent> server_agent(const std::filesystem::path& project, const ApiTimeouts& timeouts = {});

// One JSON request with the stored account's token. The configuration is
// tested before the sign-in; an error text holding "sign in again" deletes
// account.json. Nothing is retried. A raised STOP ends the request as a failure.
Result<Json> api_call_signed(const std::filesystem::path& project, std::string_view method, std::string_view path,
                             const std::optional<Json>& body = std::nullopt, const StopFlag& stop = nullptr);
// The same with the answer's HTTP status (0 when no answer came).
ApiAnswer api_call_signed_answer(const std::filesystem::path& project, std::string_view method,
                                 std::string_view path, const std::optional<Json>& body = std::nullopt,
                                 const StopFlag& stop = nullptr);

// One request without a body, ended as a whole within BOUND when that is
// shorter than the agent's own bound: a request that only tells the server
// something, which nobody should wait on for long. Sign-in as above.
ApiAnswer api_call_signed_within(const std::filesystem::path& project, std::string_view method,
                                 std::string_view path, std::chrono::milliseconds bound);

// The stored account (for jobs that transfer files as the player), or "Sign in first.".
Result<Account> require_account(const std::filesystem::path& project);

}  // namespace tarn
