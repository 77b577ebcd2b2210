// The account commands against the fake server: what each sends, what it
// keeps in account.json, and when the stored sign-in is forgotten.
#include <gtest/gtest.h>

#include "server/commands.hpp"
#include "server/services.hpp"
#include "server_fixtures.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using fakes::FakeRequest;
using fakes::FakeResponse;
using testing::failure;
using testing::read_file;
using testing::ServerProject;

// Builds the answer of a sign-in that worked. Name and id are Json rather than text or number, so
// a test can put other kinds of value in. The defaults, 7 and "tok-new", are the ones the expected
// account.json below spells out; the rating is there to show that only id, name and token are
// kept.
Json sign_in_answer(const Json& name, const Json& id = 7, const std::string& token = "tok-new") {
  return {{"ok", true}, {"token", token}, {"user", {{"id", id}, {"name", name}, {"rating", 1500}}}};
}

TEST(SigningIn, EachCommandSendsItsBodyWithoutATokenAndKeepsTheServersAnswer) {
  struct Case {
    const char* label;
    CommandBody body;
    Json args;
    std::string path;
    Json sent;
  } cases[] = {
      {"sign-in sends the name as typed", &commands::online_signin, {{"name", " Ann "}, {"password", " pw "}},
       "/api/v1/signin", {{"name", " Ann "}, {"password", " pw "}}},
      {"sign-up with an invitation", &commands::online_signup,
       {{"invite", "INV-1"}, {"name", "Ann"}, {"password", "secret"}}, "/api/v1/signup",
       {{"invite", "INV-1"}, {"name", "Ann"}, {"password", "secret"}}},
      {"reset trims the name and code, never the password", &commands::online_password_reset,
       {{"name", "\t Ann\u00a0"}, {"code", " 1234 "}, {"new", " new pw "}}, "/api/v1/password/reset",
       {{"code", "1234"}, {"name", "Ann"}, {"new", " new pw "}}},
      {"empty arguments are sent unchanged", &commands::online_signin, {{"name", ""}, {"password", ""}},
       "/api/v1/signin", {{"name", ""}, {"password", ""}}},
  };
  for (const auto& c : cases) {
    // A new project for each row, because only_request expects a single request and a file left by
    // the row before would hide a missing write.
    ServerProject p;
    // The server's name wins over the one sent.
    p.server().answer("POST", c.path, FakeResponse::json(sign_in_answer("Ann the Bold")));
    // The whole object is compared, so a token slipping into the reply would fail here too.
    EXPECT_EQ(p.call(c.body, c.args), (Json{{"ok", true}, {"user", "Ann the Bold"}})) << c.label;
    FakeRequest request = p.only_request();
    EXPECT_EQ(request.method, "POST") << c.label;
    EXPECT_EQ(request.target, c.path) << c.label;
    EXPECT_FALSE(request.header("Authorization")) << c.label;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.label;
    // Compared as parsed JSON, so the order of the keys in the body doesn't matter, but an extra
    // or missing key does.
    EXPECT_EQ(request.json(), c.sent) << c.label;
    // The exact text of the file: two blanks of indentation, keys in alphabetical order, no line
    // break at the end. Changing the writer's layout means changing this and the stored texts
    // further down.
    EXPECT_EQ(read_file(p.account_file()), "{\n  \"id\": 7,\n  \"name\": \"Ann the Bold\",\n  \"token\": \"tok-new\"\n}")
        << c.label;
    // The file holds the token, so only its owner may read or write it. The mask keeps the nine
    // ordinary permission bits and drops set-id and sticky bits.
    EXPECT_EQ(fs::status(p.account_file()).permissions() & fs::perms::all, fs::perms(0600)) << c.label;
    auto account = read_account(p.project());
    // Stops the test here if the file can't be read back, since the next line dereferences the
    // result.
    ASSERT_TRUE(account) << c.label;
    EXPECT_EQ(account->token, "tok-new") << c.label;
  }
}

// Failures fall into two groups. When the server refuses or sends an error page, nothing has
// changed there and account.json must stay as it was. When the answer counts as success but its
// token can't be kept, the command still fails, yet the old sign-in is removed, because the server
// has already acted.
TEST(SigningIn, AFailureLeavesTheStoredSignInAloneUnlessTheAnswerHasNoToken) {
  const std::string no_token = "The sign-in could not be kept: the server's answer holds no token or no player name";
  const std::string too_long =
      "The sign-in could not be kept: the server's answer holds a token or player name too long to be one";
  const std::string unsendable =
      "The sign-in could not be kept: the server's answer holds a token that couldn't be sent back as it came";
  // Takes a std::string, not a C string, so the row with a NUL can pass its length of 7 and keep
  // the part after the NUL.
  auto token_answer = [](std::string token) {
    return FakeResponse::json({{"token", std::move(token)}, {"user", {{"name", "Ann"}}}});
  };
  struct Case {
    const char* label;
    FakeResponse response;
    std::string error;
    bool removes;  // the server has made or reset an account: the old sign-in no longer stands
  } cases[] = {
      {"refused with the server's sentence", FakeResponse::error(403, "Wrong name or password."),
       "Wrong name or password.", false},
      // Only signed requests forget the sign-in on these words.
      {"refused with sign in again", FakeResponse::error(401, "Please sign in again."), "Please sign in again.", false},
      {"an error page", FakeResponse::text(502, "<html>bad gateway</html>"), "the server answered 502", false},
      {"kept only with a token", FakeResponse::json({{"user", {{"id", 1}, {"name", "Ann"}}}}), no_token, true},
      {"an empty token is none", FakeResponse::json({{"token", ""}, {"user", {{"name", "Ann"}}}}), no_token, true},
      {"a token that is not a text", FakeResponse::json({{"token", 5}, {"user", {{"name", "Ann"}}}}), no_token, true},
      {"an answer that is no object", FakeResponse::json(Json::array({"t"})), no_token, true},
      // Stored, it could never be read back or sent: "Sign in first." ever after.
      {"a token of 10 MiB", FakeResponse::json({{"token", std::string(10u << 20, 't')}, {"user", {{"name", "Ann"}}}}),
       too_long, true},
      {"a name of 1 KiB", FakeResponse::json({{"token", "t"}, {"user", {{"name", std::string(1024, 'n')}}}}), too_long,
       true},
      // Sent back in a header, it would come out otherwise than it came: a header of the server's
      // choosing after a line break, cut at a NUL, trimmed at a blank, mangled past ASCII.
      {"a token with CR LF", token_answer("abc\r\nX-Evil: 1"), unsendable, true},
      {"a token with a lone LF", token_answer("abc\nX-Evil: 1"), unsendable, true},
      {"a token with a lone CR", token_answer("abc\rdef"), unsendable, true},
      {"a token with a NUL", token_answer(std::string("abc\0def", 7)), unsendable, true},
      {"a token with a tab", token_answer("abc\tdef"), unsendable, true},
      {"a token with a blank", token_answer("abc def"), unsendable, true},
      {"a token ending in a blank", token_answer("abc "), unsendable, true},
      {"a token with DEL", token_answer("abc\x7f"), unsendable, true},
      {"a token past ASCII", token_answer("t\xC3\xB6ken"), unsendable, true},
  };
  for (const auto& c : cases) {
    ServerProject p;
    // An older sign-in has to exist first, or "left alone" and "removed" would look the same.
    p.sign_in("Old", "tok-old");
    std::string before = read_file(p.account_file());
    p.server().answer("POST", "/api/v1/signin", c.response);
    // The caller gets a failure in both groups; only the state of the file tells them apart.
    EXPECT_EQ(p.call(&commands::online_signin, {{"name", "Ann"}, {"password", "pw"}}), failure(c.error)) << c.label;
    if (c.removes) {
      EXPECT_FALSE(fs::exists(p.account_file())) << c.label;
    } else {
      // Compared with the text read before the call, so even a rewrite in another layout would
      // show.
      EXPECT_EQ(read_file(p.account_file()), before) << c.label;
    }
  }
}

// A usable token is all that keeping needs. A missing id or name is stored as null, and one of an
// unexpected type is stored as it came: {"id": "x", "name": 5} keeps "x" and 5. A user that is the
// bare text "Ann" is not taken for a name, so both become null.
TEST(SigningIn, AnAnswerWithATokenIsKeptWhateverItsUser) {
  struct Case {
    const char* label;
    Json answer;
    // The name expected in the reply, null when the answer has none; the key "user" is there
    // either way.
    Json user;
    std::string stored;
  } cases[] = {
      {"no user", {{"token", "t"}}, nullptr, "{\n  \"id\": null,\n  \"name\": null,\n  \"token\": \"t\"\n}"},
      {"a name that is not a text", {{"token", "t"}, {"user", {{"id", "x"}, {"name", 5}}}}, 5,
       "{\n  \"id\": \"x\",\n  \"name\": 5,\n  \"token\": \"t\"\n}"},
      {"a user that is no object", {{"token", "t"}, {"user", "Ann"}}, nullptr,
       "{\n  \"id\": null,\n  \"name\": null,\n  \"token\": \"t\"\n}"},
      {"a token of a signed web token's characters", {{"token", "eyJ.a-b_c~d+e/f=!*"}}, nullptr,
       "{\n  \"id\": null,\n  \"name\": null,\n  \"token\": \"eyJ.a-b_c~d+e/f=!*\"\n}"},
  };
  for (const auto& c : cases) {
    ServerProject p;
    // The stored text must replace this sign-in completely, with nothing of "Old" left in it.
    p.sign_in("Old", "tok-old");
    p.server().answer("POST", "/api/v1/signin", FakeResponse::json(c.answer));
    EXPECT_EQ(p.call(&commands::online_signin, {{"name", "Ann"}, {"password", "pw"}}),
              (Json{{"ok", true}, {"user", c.user}}))
        << c.label;
    EXPECT_EQ(read_file(p.account_file()), c.stored) << c.label;
  }
}

// The request succeeds and only the writing afterwards fails, which the folder in the file's place
// brings about. The caller must learn that the sign-in was lost on this side.
TEST(SigningIn, AnAccountFileThatCannotBeWrittenSaysSo) {
  ServerProject p;
  fs::create_directories(p.account_file());  // a folder where the file should go
  p.server().answer("POST", "/api/v1/signup", FakeResponse::json(sign_in_answer("Ann")));
  Json answer = p.call(&commands::online_signup, {{"invite", "i"}, {"name", "Ann"}, {"password", "pw"}});
  EXPECT_EQ(answer["ok"], false);
  std::string error = answer["error"].get<std::string>();
  // Only the start is fixed; what follows is the reason the writing failed, which the next check
  // requires to be there without fixing its words.
  EXPECT_TRUE(error.starts_with("The sign-in could not be kept: ")) << error;
  EXPECT_GT(error.size(), std::string("The sign-in could not be kept: ").size());
  // The error is text for people to see, so the token must not turn up in it.
  EXPECT_EQ(error.find("tok-new"), std::string::npos);
  EXPECT_EQ(p.server().request_count(), 1u);  // the server has made the account all the same
}

// Commands that need the stored token send it as a bearer and hand the server's answer to the
// caller. In an object "ok" is set to true, whatever the server put there: {"ok": false, "rating":
// 1510} comes back with ok true, and {} becomes {"ok": true}. An array has no place for the key
// and passes as it is.
TEST(OwnAccount, SignedRequestsPassTheServersAnswerOn) {
  struct Case {
    const char* label;
    CommandBody body;
    Json args;
    std::string method;
    std::string path;
    // No value means that the request carries no body, as for the GET rows.
    std::optional<Json> sent;
    FakeResponse response;
    Json answer;
  } cases[] = {
      {"own record, the server's ok replaced", &commands::online_me, Json::object(), "GET", "/api/v1/me", std::nullopt,
       FakeResponse::json({{"ok", false}, {"admin", true}, {"rating", 1510}}),
       {{"ok", true}, {"admin", true}, {"rating", 1510}}},
      {"a record that is no object passes unchanged", &commands::online_me, Json::object(), "GET", "/api/v1/me",
       std::nullopt, FakeResponse::json(Json::array({1, 2})), Json::array({1, 2})},
      {"password change sends both passwords as typed", &commands::online_password,
       {{"old", " old "}, {"new", "new "}}, "POST", "/api/v1/password", Json{{"new", "new "}, {"old", " old "}},
       FakeResponse::json(Json::object()), {{"ok", true}}},
      {"the server's refusal", &commands::online_password, {{"old", "x"}, {"new", "y"}}, "POST", "/api/v1/password",
       Json{{"new", "y"}, {"old", "x"}}, FakeResponse::error(400, "That isn't your password."),
       failure("That isn't your password.")},
  };
  for (const auto& c : cases) {
    ServerProject p;
    // The token given here is the one the bearer check below must find in the request.
    p.sign_in("Ann", "tok-ann");
    std::string before = read_file(p.account_file());
    p.server().answer(c.method, c.path, c.response);
    EXPECT_EQ(p.call(c.body, c.args), c.answer) << c.label;
    FakeRequest request = p.only_request();
    EXPECT_EQ(request.method, c.method) << c.label;
    EXPECT_EQ(request.target, c.path) << c.label;
    EXPECT_EQ(request.bearer(), "tok-ann") << c.label;
    testing::expect_sent_body(request, c.sent, c.label);
    EXPECT_EQ(read_file(p.account_file()), before) << c.label;  // the token stays as it was
  }
}

// Each block has its own project, since the stored sign-in and the server's address decide which
// sentence comes back.
TEST(OwnAccount, SignInFirstAndSignInAgain) {
  {
    ServerProject p;  // nobody signed in: nothing is sent
    EXPECT_EQ(p.call(&commands::online_me), failure("Sign in first."));
    EXPECT_EQ(p.server().request_count(), 0u);
  }
  {
    ServerProject p;
    p.sign_in();
    // A 401 asking to sign in again makes a signed request drop the stored sign-in. The first call
    // still passes on the server's sentence; the second finds no token and answers "Sign in
    // first." by itself.
    p.server().answer("GET", "/api/v1/me", FakeResponse::error(401, "Your sign-in ran out: sign in again."));
    EXPECT_EQ(p.call(&commands::online_me), failure("Your sign-in ran out: sign in again."));
    EXPECT_FALSE(p.signed_in());
    EXPECT_EQ(p.call(&commands::online_me), failure("Sign in first."));
  }
  {
    ServerProject p;  // no server configured comes before the sign-in
    // Nobody is signed in here either, so the reply shows which check runs first: the other order
    // would give "Sign in first."
    fakes::write_online_config(p.project(), "", "");
    EXPECT_EQ(p.call(&commands::online_password, {{"old", "a"}, {"new", "b"}}),
              failure("Online play isn't set up in this copy yet: it has no server's address."));
  }
}

// Signing out succeeds for the caller whatever the server says, and the file is gone afterwards.
// The server is told only when there is both an address and a token, which is why the last two
// rows expect no request.
TEST(SigningOut, AlwaysForgetsTheSignInHere) {
  struct Case {
    const char* label;
    bool configured;
    bool signed_in;
    std::optional<FakeResponse> response;  // none: the route does not exist (404)
    size_t requests;
  } cases[] = {
      {"the server is told with the token", true, true, FakeResponse::json({{"ok", true}}), 1},
      {"a refusal is dropped", true, true, FakeResponse::error(500, "Nope."), 1},
      {"an answer that is no JSON is dropped", true, true, FakeResponse::text(200, "bye"), 1},
      {"nobody signed in: nothing to tell", true, false, FakeResponse::json({{"ok", true}}), 0},
      {"no server: only the file goes", false, true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ServerProject p;
    // Blanks the server's address before the command runs, so that signing out has nowhere to send
    // the token.
    if (!c.configured) fakes::write_online_config(p.project(), "", "");
    if (c.signed_in) p.sign_in("Ann", "tok-out");
    if (c.response) p.server().answer("POST", "/api/v1/signout", *c.response);
    EXPECT_EQ(p.call(&commands::online_signout), (Json{{"ok", true}})) << c.label;
    EXPECT_FALSE(p.signed_in()) << c.label;
    // Must hold before only_request is used below, and for the rows with 0 it is the proof that
    // nothing was sent.
    ASSERT_EQ(p.server().request_count(), c.requests) << c.label;
    if (c.requests == 1) {
      FakeRequest request = p.only_request();
      EXPECT_EQ(request.target, "/api/v1/signout") << c.label;
      EXPECT_EQ(request.bearer(), "tok-out") << c.label;
      // The token in the header is all the server needs to know which sign-in to end.
      EXPECT_TRUE(request.body.empty()) << c.label;
    }
  }
}

// The one way signing out fails: the sign-in is still on disk, so saying ok would be untrue.
TEST(SigningOut, AFileThatCannotBeRemovedIsAFailure) {
  ServerProject p;
  // A folder with something in it stands where account.json is: it cannot be removed.
  fs::create_directories(p.account_file() / "inside");
  // The system's message is looked up, but the number is written out: 39 is ENOTEMPTY on Linux, so
  // this expectation is tied to that platform.
  EXPECT_EQ(p.call(&commands::online_signout),
            failure("The sign-in could not be forgotten: " + p.account_file().string() + ": " +
                    std::error_code(ENOTEMPTY, std::system_category()).message() + " (os error 39)"));
  EXPECT_TRUE(fs::exists(p.account_file()));
}

// Each row has complete arguments, so the missing folder is the only reason left to turn the
// command down. The reply is compared with rejected(), not with the failure() the other tests use.
TEST(AccountCommands, WithoutAProjectFolderNothingIsSent) {
  struct Case {
    CommandBody body;
    Json args;
  } cases[] = {
      {&commands::online_signin, {{"name", "a"}, {"password", "b"}}},
      {&commands::online_signup, {{"invite", "i"}, {"name", "a"}, {"password", "b"}}},
      {&commands::online_password_reset, {{"name", "a"}, {"code", "c"}, {"new", "n"}}},
      {&commands::online_password, {{"old", "a"}, {"new", "b"}}},
      {&commands::online_me, Json::object()},
      {&commands::online_signout, Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::call_command(c.body, std::nullopt, c.args), testing::rejected(testing::kNoProject));
  }
}

}  // namespace
}  // namespace tarn
