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

ApiAnswer api_call_signed_answer(const std::filesystem::path& project, std::string_view method,
                                 std::string_view path, const std::optional<Json>& body, const StopFlag& stop) {
  auto agent = server_agent(project);
  if (!agent) return ApiAnswer{Result<Json>::failure(agent.error())};
  auto account = read_account(project);
  if (!account) return ApiAnswer{Result<Json>::failure(std::string(kSignInFirst))};
  ApiAnswer answer = api_request_answer(*agent, method, path, account->token, body, stop);
  if (!answer.result && answer.result.error().find(kSignInAgain) != std::string::npos) {
    // The server no longer takes this sign-in; a failure to delete changes nothing for the player.
    (void)delete_account(project);
  }
  return answer;
}

Result<Account> require_account(const std::filesystem::path& project) {
  auto account = read_account(project);
  if (!account) return Result<Account>::failure(std::string(kSignInFirst));
  return std::move(*account);
}

}  // namespace tarn
