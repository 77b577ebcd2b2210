#include "shell/page_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/content_policy.hpp"
#include "shell/script_hash.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace tarn::shell {
namespace {

// A page file as served: app.js is its area files joined in the listed order.
std::string ui_file(std::string_view path) {
  const std::string ui = std::string(testing::source_dir) + "/src/ui";
  if (path != "/app.js") return testing::read_file(ui + std::string(path));
  std::string joined;
  std::istringstream order(testing::read_file(ui + "/app/order.txt"));
  for (std::string line; std::getline(order, line);) {
    if (!line.empty() && line[0] != '#') joined += testing::read_file(ui + "/app/" + line);
  }
  return joined;
}

TEST(PageSetTest, CarriesTheSevenFilesAsWrittenWithTheirTypes) {
  const std::pair<const char*, const char*> expected[] = {
      {"/index.html", "text/html"},     {"/styles.css", "text/css"},
      {"/boot.js", "text/javascript"},  {"/data.js", "text/javascript"},
      {"/lobby-defaults.js", "text/javascript"}, {"/api.js", "text/javascript"},
      {"/app.js", "text/javascript"},
  };
  const PageSet& pages = embedded_pages();
  ASSERT_EQ(pages.files.size(), 7u);
  for (const auto& [path, type] : expected) {
    SCOPED_TRACE(path);
    const PageFile* file = find_page(pages, path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->content_type, type);
    auto text = decompress_page(*file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, ui_file(path));
  }
}

TEST(PageSetTest, ScriptHashesAreThoseOfTheFiveScriptsSorted) {
  std::vector<std::string> expected;
  for (const char* path : {"/boot.js", "/data.js", "/lobby-defaults.js", "/api.js", "/app.js"}) {
    expected.push_back(script_hash_source(ui_file(path)));
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> embedded(embedded_pages().script_hashes.begin(), embedded_pages().script_hashes.end());
  EXPECT_EQ(embedded, expected);
}

TEST(ScriptHashTest, IsTheBase64Sha256OfTheLfText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const auto& [text, hash] : cases) {
    EXPECT_EQ(script_hash_source(text), hash);
    EXPECT_EQ(script_hash_source(text).size(), 53u);
  }
}

TEST(ScriptHashTest, CrLfAndLfGiveTheSameHash) {
  const std::string lf = "let a = 1;\nlet b = 2;\n";
  const std::string crlf = "let a = 1;\r\nlet b = 2;\r\n";
  EXPECT_EQ(script_hash_source(lf), script_hash_source(crlf));
  // A lone CR is kept: only the pair is one line end.
  EXPECT_NE(script_hash_source("a\rb"), script_hash_source("a\nb"));
  EXPECT_EQ(normalize_line_ends("a\r\r\nb\r"), "a\r\nb\r");
}

TEST(ContentPolicyTest, HashesFollowTheScriptSources) {
  const std::vector<std::string> hashes = {"'sha256-A'", "'sha256-B'"};
  struct Case {
    const char* policy;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; connect-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; connect-src 'self'"},
      {"script-src 'self';", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"default-src 'self'", "default-src 'self'; script-src 'sha256-A' 'sha256-B'"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, hashes), c.expected);
  EXPECT_EQ(policy_with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

TEST(ContentPolicyTest, ImagesMayComeFromTheCacheOrigin) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; img-src 'self' data: dozuvavav://localhost; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
}

class ServePageTest : public ::testing::Test {
 protected:
  AppContext context = build_app_context(embedded_pages());
};

TEST_F(ServePageTest, OnlyTheHtmlPageCarriesThePolicyWithTheHashes) {
  std::string script_src = "script-src 'self'";
  for (auto hash : embedded_pages().script_hashes) script_src += " " + std::string(hash);
  ASSERT_EQ(embedded_pages().script_hashes.size(), 5u);

  for (const char* path : {"/", "", "/index.html"}) {
    SCOPED_TRACE(path);
    SchemeResponse page = serve_page(context, path);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_EQ(page.body, ui_file("/index.html"));
    EXPECT_EQ(page.header("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data: dozuvavav://localhost; style-src 'self' 'unsafe-inline'; " +
                  script_src + "; connect-src 'self' ipc: http://ipc.localhost");
  }
  for (const char* path : {"/app.js", "/boot.js", "/styles.css", "/api.js"}) {
    SCOPED_TRACE(path);
    SchemeResponse file = serve_page(context, path);
    EXPECT_EQ(file.status, 200);
    EXPECT_FALSE(file.header("Content-Security-Policy").has_value());
  }
}

TEST_F(ServePageTest, AnythingOutsideThePageSetIs404) {
  for (const char* path : {"/api/bridge.js", "/index.htm", "/APP.JS", "app.js", "/../index.html", "/cache/x.png"}) {
    SCOPED_TRACE(path);
    SchemeResponse response = serve_page(context, path);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
  }
}

TEST_F(ServePageTest, TheContextCarriesTheIdentityAndTheWindow) {
  EXPECT_EQ(context.product_name, "Velmora Kestrune");
  EXPECT_EQ(context.version, "0.16.0");
  EXPECT_EQ(context.package.name, "tarn-launcher");
  EXPECT_EQ(context.package.description, "Velmora Kestrune launcher");
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Kestrune");
  EXPECT_EQ(std::make_pair(context.window.width, context.window.height), std::make_pair(1320, 840));
  EXPECT_EQ(std::make_pair(context.window.min_width, context.window.min_height), std::make_pair(1100, 700));
  EXPECT_FALSE(context.window.decorations);
  EXPECT_EQ(context.window.background.red, 5);
  EXPECT_EQ(context.window.background.green, 4);
  EXPECT_EQ(context.window.background.blue, 11);
  EXPECT_EQ(context.grant.size(), 120u);
  ASSERT_EQ(context.global_scripts.size(), 1u);
  EXPECT_NE(context.global_scripts[0].find("__TARN__"), std::string::npos);
}

}  // namespace
}  // namespace tarn::shell
