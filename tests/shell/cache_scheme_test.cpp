#include "shell/cache_scheme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"

namespace tarn::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class CacheSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = dir.make_project();
    cache = project / "launcher" / "cache";
    dir.write("launcher/cache/maps/VLMP_009.png", "png-bytes-009");
    dir.write("launcher/cache/maps/A B.PNG", "png-a-b");
    dir.write("launcher/cache/maps/x.png", "png-x");
    dir.write("launcher/cache/maps/x.gif", "gif");
    dir.write("launcher/cache/maps/x.", "dot");
    dir.write("launcher/cache/maps/readme", "readme");
    dir.write("launcher/cache/png", "bare-png");
    dir.write("launcher/cache/%zz.png", "percent-zz");
    dir.write("launcher/cache/a%4.png", "percent-a4");
    dir.write("launcher/cache/%41.png", "percent-41");
    dir.write("launcher/cache/A.png", "capital-a");
    dir.write("launcher/cache/a+b.png", "plus");
    dir.write("launcher/cache/maps-data.js", "var MAP_CATALOG = [];");
    dir.write("launcher/cache/photo.jpg", "jpg");
    dir.write("launcher/cache/photo.JPEG", "jpeg");
    dir.write("launcher/cache/vault/1.json", "{\"id\":1}");
    dir.mkdir("launcher/cache/folder.json");
    dir.write("launcher/x.png", "outside-cache");
  }

  TempDir dir;
  fs::path project;
  fs::path cache;
};

TEST_F(CacheSchemeTest, AnswersTheRequestTable) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/", 404, nullptr, ""},
      {"", 404, nullptr, ""},
      {"/maps/VLMP_009.png", 200, "image/png", "png-bytes-009"},
      {"/maps/A%20B.PNG", 200, "image/png", "png-a-b"},
      {"/maps/x.gif", 404, nullptr, ""},
      {"/maps/x.", 404, nullptr, ""},
      {"/maps/readme", 404, nullptr, ""},
      {"/png", 200, "image/png", "bare-png"},
      {"/maps/..%2Fx.png", 404, nullptr, ""},
      {"/maps/../../x.png", 404, nullptr, ""},
      {"/a%5Cb.png", 404, nullptr, ""},
      {"/C%3A/x.png", 404, nullptr, ""},
      {"/%2Fmaps/x.png", 200, "image/png", "png-x"},
      {"//maps/x.png", 200, "image/png", "png-x"},
      {"/%zz.png", 200, "image/png", "percent-zz"},
      {"/a%4.png", 200, "image/png", "percent-a4"},
      {"/%2541.png", 200, "image/png", "percent-41"},
      {"/a+b.png", 200, "image/png", "plus"},
      {"/maps-data.js", 200, "text/javascript", "var MAP_CATALOG = [];"},
      {"/photo.jpg", 200, "image/jpeg", "jpg"},
      {"/photo.JPEG", 200, "image/jpeg", "jpeg"},
      {"/vault/1.json", 200, "application/json", "{\"id\":1}"},
      {"/folder.json", 404, nullptr, ""},
      {"/missing.png", 404, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SchemeResponse response = serve_cache_file(cache, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    if (c.type == nullptr) {
      EXPECT_TRUE(response.headers.empty());
    } else {
      EXPECT_EQ(response.header("Content-Type"), c.type);
      EXPECT_EQ(response.header("Cache-Control"), "max-age=600");
      EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "tarn://localhost");
    }
  }
}

TEST_F(CacheSchemeTest, TheQueryOfAnAddressPlaysNoPart) {
  SchemeResponse response = serve_cache_file(cache, request_path_of_uri("dozuvavav://localhost/maps/x.png?v=2"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "png-x");
  EXPECT_EQ(request_path_of_uri("dozuvavav://localhost"), "/");
  EXPECT_EQ(request_path_of_uri("dozuvavav://localhost?x=1"), "/");
  EXPECT_EQ(request_path_of_uri("tarn://localhost/app.js#top"), "/app.js");
}

TEST_F(CacheSchemeTest, WithoutAProjectFolderEverythingIs404) {
  EXPECT_EQ(serve_cache_file(std::nullopt, "/maps/x.png").status, 404);
}

TEST_F(CacheSchemeTest, ALinkPointingOutOfTheCacheIsNotServed) {
  dir.write("outside/secret.png", "secret");
  dir.write("outside/inner/also.png", "also secret");
  fs::create_symlink(dir / "outside/secret.png", cache / "maps/evil.png");
  fs::create_directory_symlink(dir / "outside/inner", cache / "linked");
  fs::create_symlink(cache / "maps/x.png", cache / "maps/alias.png");

  EXPECT_EQ(serve_cache_file(cache, "/maps/evil.png").status, 404);
  EXPECT_EQ(serve_cache_file(cache, "/linked/also.png").status, 404);
  // A link that stays inside the cache is an ordinary cached file.
  EXPECT_EQ(serve_cache_file(cache, "/maps/alias.png").body, "png-x");
}

TEST_F(CacheSchemeTest, ADecodedNulByteIsRefused) {
  // Opened by the system, "a%00.png" would become the file "a".
  dir.write("launcher/cache/a", "cut-short");
  EXPECT_EQ(serve_cache_file(cache, "/a%00.png").status, 404);
  EXPECT_EQ(serve_cache_file(cache, "/a%00").status, 404);
}

TEST_F(CacheSchemeTest, InvalidUtf8DecodesToReplacementCharacters) {
  dir.write("launcher/cache/\xEF\xBF\xBD.png", "replaced");
  EXPECT_EQ(serve_cache_file(cache, "/%FF.png").body, "replaced");
}

TEST(PercentDecodeTest, DecodesOnceLeftToRight) {
  const std::pair<const char*, std::string> cases[] = {
      {"a%20b", "a b"}, {"%2541", "%41"}, {"%", "%"},       {"%4", "%4"}, {"a%4g", "a%4g"},
      {"%zz", "%zz"},   {"+", "+"},       {"%e2%82%ac", "\xE2\x82\xAC"}, {"%00", std::string(1, '\0')},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percent_decode_once(input), expected) << input;
  }
}

// The file is read off the caller's thread (the window's), and every
// request gets its answer there, an empty 404 where there is nothing to
// serve, so the page's picture or fetch never waits forever.
TEST_F(CacheSchemeTest, EveryRequestIsAnsweredOffTheCallersThread) {
  struct Case {
    const char* label;
    std::optional<fs::path> folder;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"a cached file", cache, "/maps/x.png", 200, "png-x"},
      {"a file not cached", cache, "/maps/missing.png", 404, ""},
      {"a cache folder not there", dir / "no-cache", "/maps/x.png", 404, ""},
      {"no cache folder at all", std::nullopt, "/maps/x.png", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    struct Answer {
      SchemeResponse response;
      std::thread::id thread;
    };
    auto answered = std::make_shared<std::promise<Answer>>();
    read_cache_file_async(c.folder, c.path, [answered](SchemeResponse response) {
      answered->set_value({std::move(response), std::this_thread::get_id()});
    });
    auto answer = answered->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Answer got = answer.get();
    EXPECT_EQ(got.response.status, c.status);
    EXPECT_EQ(got.response.body, c.body);
    EXPECT_NE(got.thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace tarn::shell
