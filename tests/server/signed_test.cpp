// Requests as the signed-in player: configuration first, then the stored
// sign-in, and the one rule that forgets a sign-in the server no longer takes.
#include <gtest/gtest.h>

#include "base/config.hpp"
#include "fakes/fake_server.hpp"
#include "server/signed.hpp"
#include "support/refusing_port.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using fakes::FakeResponse;
using fakes::FakeServer;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(SignedRequest, TheStoredSignInAndWhatTheServerSays) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::optional<Json> value;
    std::string error;
    bool account_kept;
  };
  const Case cases[] = {
      {"success", FakeResponse::json({{"name", "Ann"}}), Json{{"name", "Ann"}}, "", true},
      {"asked to sign in again", FakeResponse::error(401, "Your sign-in has expired: please sign in again."),
       std::nullopt, "Your sign-in has expired: please sign in again.", false},
      {"the words in capitals", FakeResponse::error(401, "Please Sign In Again."), std::nullopt,
       "Please Sign In Again.", true},
      {"401 without a text", FakeResponse::text(401, ""), std::nullopt, "the server answered 401", true},
      {"another server sentence", FakeResponse::error(403, "Only admins may do that."), std::nullopt,
       "Only admins may do that.", true},
      {"a success that says it", FakeResponse::json({{"error", "sign in again"}}), Json{{"error", "sign in again"}}, "",
       true},
  };
  for (const auto& c : cases) {
    FakeServer server(FakeServer::Https);
    server.answer("POST", "/api/v1/me", c.response);
    TempDir tmp;
    fs::path project = tmp.make_project();
    fakes::point_project_at(project, server);
    fakes::write_account(project, "Ann", "tok-ann");

    auto result = api_call_signed(project, "POST", "/api/v1/me", Json{{"x", 1}});
    if (c.value) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result.value(), *c.value) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(fs::exists(account_path(project)), c.account_kept) << c.name;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].bearer(), "tok-ann") << c.name;
    EXPECT_EQ(seen[0].body, R"({"x":1})") << c.name;
  }
}

TEST(SignedRequest, NothingIsSentWithoutServerOrSignIn) {
  FakeServer server;
  server.answer("GET", "/api/v1/me", FakeResponse::json({{"name", "Ann"}}));
  struct Case {
    const char* name;
    std::optional<std::string> server;  // online.json's address, when written
    std::optional<std::string> account;  // account.json's text, when written
    std::string error;
  };
  const std::string no_server(kNoServer);
  const Case cases[] = {
      {"nothing set up", std::nullopt, std::nullopt, no_server},
      {"signed in but no server", std::nullopt, R"({"name":"Ann","token":"t"})", no_server},
      {"not https", "http://play.example.invalid", R"({"name":"Ann","token":"t"})", std::string(kNeedsHttps)},
      {"no pin", "https://play.example.invalid", R"({"name":"Ann","token":"t"})", std::string(kBadPin)},
      {"no account", server.url(), std::nullopt, std::string(kSignInFirst)},
      {"empty token", server.url(), R"({"name":"Ann","token":""})", std::string(kSignInFirst)},
      {"no name", server.url(), R"({"token":"t"})", std::string(kSignInFirst)},
      {"not JSON", server.url(), "token=t", std::string(kSignInFirst)},
      // Kept by hand or by an older launcher: sent, it would carry a header of its own or go out cut.
      {"a token with a line break", server.url(), R"({"name":"Ann","token":"abc\r\nX-Evil: 1"})",
       std::string(kSignInFirst)},
      {"a token with a NUL", server.url(), R"({"name":"Ann","token":"abc\u0000def"})", std::string(kSignInFirst)},
      {"a token with a blank", server.url(), R"({"name":"Ann","token":"abc def"})", std::string(kSignInFirst)},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path project = tmp.make_project();
    if (c.server) fakes::write_online_config(project, *c.server, "");
    if (c.account) tmp.write("launcher/account.json", *c.account);
    auto result = api_call_signed(project, "GET", "/api/v1/me");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(account_path(project)), c.account.has_value()) << c.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(SignedRequest, TransportFailureKeepsTheSignIn) {
  const testing::RefusingPort gone;
  TempDir tmp;
  fs::path project = tmp.make_project();
  fakes::write_online_config(project, gone.url(), "");
  fakes::write_account(project, "Ann", "tok");
  auto result = api_call_signed(project, "GET", "/api/v1/me");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("the server can't be reached: ")) << result.error();
  EXPECT_TRUE(fs::exists(account_path(project)));
}

TEST(RequireAccount, TheTokenOrSignInFirst) {
  TempDir tmp;
  fs::path project = tmp.make_project();
  auto none = require_account(project);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kSignInFirst);
  fakes::write_account(project, "Ann", "tok-ann");
  auto account = require_account(project);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->token, "tok-ann");
  EXPECT_EQ(account->name, "Ann");
}

}  // namespace
}  // namespace tarn
