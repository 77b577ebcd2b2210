// The account commands: sign-up, sign-in and password reset store the sign-in
// the server answers; the password change and the own record are signed
// requests; sign-out forgets the sign-in on this computer whatever the server says.
#include <string>

#include "base/config.hpp"
#include "core/utf8.hpp"
#include "server/api.hpp"
#include "server/commands.hpp"
#include "server/services.hpp"
#include "server/signed.hpp"

namespace tarn {

Json signed_command_answer(const CommandCall& call, std::string_view method, std::string_view path,
                           const std::optional<Json>& body) {
  const auto project = project_folder_or_reject(call.app);
  Result<Json> result = api_call_signed(project, method, path, body);
  if (!result) return command_answer(Outcome::failure(result.error()));
  return command_answer(Outcome::success(std::move(result).value()));
}

Status keep_sign_in(const std::filesystem::path& project, const Json& answer) {
  const Json* token = json_member(answer, "token");
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    (void)delete_account(project);
    return Status::failure(std::string(kAccountNotKept) + std::string(kNoSignInInAnswer));
  }
  // Kept only when it can be read back and sent again: a token or name of
  // megabytes would be stored, then refused by every later request.
  const Json* user = json_member(answer, "user");
  const Json* name = user != nullptr ? json_member(*user, "name") : nullptr;
  const bool name_too_long = name != nullptr && name->is_string() && name->get_ref<const std::string&>().size() > kSignInNameCap;
  if (token->get_ref<const std::string&>().size() > kSignInTokenCap || name_too_long) {
    (void)delete_account(project);
    return Status::failure(std::string(kAccountNotKept) + std::string(kSignInTooLong));
  }
  // A line break would add a header of the server's choosing to every later request; a NUL would cut it short.
  if (!is_sendable_token(token->get_ref<const std::string&>())) {
    (void)delete_account(project);
    return Status::failure(std::string(kAccountNotKept) + std::string(kSignInUnsendable));
  }
  return save_account(project, answer);
}

namespace {

// One unsigned request whose answer is a sign-in to keep.
Json sign_in_with(const CommandCall& call, std::string_view path, const Json& body) {
  const auto project = project_folder_or_reject(call.app);
  auto agent = server_agent(project);
  if (!agent) return error_answer(agent.error());
  // No token and no "sign in again" rule here: a refused sign-in leaves the stored one alone.
  Result<Json> answer = api_request(*agent, "POST", path, std::nullopt, body);
  if (!answer) return error_answer(answer.error());
  Status kept = keep_sign_in(project, answer.value());
  if (!kept) return error_answer(kept.error());
  // The token stays in account.json; the page only learns the name (null when the answer has none).
  const Json* user = json_member(answer.value(), "user");
  const Json* name = user != nullptr ? json_member(*user, "name") : nullptr;
  return command_answer(Outcome::success(Json{{"user", name != nullptr ? *name : Json(nullptr)}}));
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

namespace commands {

Json online_signin(const CommandCall& call) {
  const Args& a = call.args;
  return sign_in_with(call, "/api/v1/signin", Json{{"name", a.text("name")}, {"password", a.text("password")}});
}

Json online_signup(const CommandCall& call) {
  const Args& a = call.args;
  return sign_in_with(call, "/api/v1/signup",
                      Json{{"invite", a.text("invite")}, {"name", a.text("name")}, {"password", a.text("password")}});
}

Json online_password_reset(const CommandCall& call) {
  const Args& a = call.args;
  // Names and codes are typed; a password is taken exactly, spaces and all.
  return sign_in_with(call, "/api/v1/password/reset",
                      Json{{"code", trimmed(a.text("code"))}, {"name", trimmed(a.text("name"))}, {"new", a.text("new")}});
}

Json online_password(const CommandCall& call) {
  const Args& a = call.args;
  return signed_command_answer(call, "POST", "/api/v1/password", Json{{"new", a.text("new")}, {"old", a.text("old")}});
}

Json online_me(const CommandCall& call) { return signed_command_answer(call, "GET", "/api/v1/me"); }

Json online_signout(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto agent = server_agent(project);
  auto account = read_account(project);
  if (agent && account) {
    // Telling the server is a courtesy: whatever comes of it, this computer forgets the sign-in.
    (void)api_request(*agent, "POST", "/api/v1/signout", account->token);
  }
  // A file that stays holds the token: the player must not be told they signed out.
  if (Status removed = delete_account(project); !removed) return error_answer(removed.error());
  return Json{{"ok", true}};
}

}  // namespace commands
}  // namespace tarn
