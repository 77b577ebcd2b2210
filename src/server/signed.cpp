#include "server/signed.hpp"

#include <string>

namespace tarn {

Result<ApiAgent> server_agent(const std::filesystem::path& project, const ApiTimeouts& timeouts) {
  auto config = configured_server(project);
  if (!config) return Result<ApiAgent>::failure(config.error());
  return api_agent(config->server, config->pin, timeouts);
}

Result<Json> api_call_signed(const std::filesystem::path& project, std::string_view method, std::string_view path,
                             const std::optional<Json>& body, const StopFlag& stop) {
  return api_call_signed_answer(project, method, path, body, stop).result;
}

namespace {

// SEND with the configured agent and the stored sign-in; a failure that asks
// for a new sign-in forgets the stored one.
ApiAnswer signed_call(const std::filesystem::path& project,
                      const std::function<ApiAnswer(const ApiAgent&, const std::string& token)>& send) {
  auto agent = server_agent(project);
  if (!agent) return ApiAnswer{Result<Json>::failure(agent.error())};
  auto account = read_account(project);
  if (!account) return ApiAnswer{Result<Json>::failure(std::string(kSignInFirst))};
  ApiAnswer answer = send(*agent, account->token);
  if (!answer.result && answer.result.error().find(kSignInAgain) != std::string::npos) {
    // The server no longer takes this sign-in; a failure to delete changes nothing for the player.
    (void)delete_account(project);
  }
  return answer;
}

}  // namespace

ApiAnswer api_call_signed_answer(const std::filesystem::path& project, std::string_view method,
                                 std::string_view path, const std::optional<Json>& body, const StopFlag& stop) {
  return signed_call(project, [&](const ApiAgent& agent, const std::string& token) {
    return api_request_answer(agent, method, path, token, body, stop);
  });
}

ApiAnswer api_call_signed_within(const std::filesystem::path& project, std::string_view method,
                                 std::string_view path, std::chrono::milliseconds bound) {
  return signed_call(project, [&](const ApiAgent& agent, const std::string& token) {
    return api_answer_of(api_prepare(agent, method, path, token).within(bound).send());
  });
}

Result<Account> require_account(const std::filesystem::path& project) {
  auto account = read_account(project);
  if (!account) return Result<Account>::failure(std::string(kSignInFirst));
  return std::move(*account);
}

}  // namespace tarn
