#include "core/path_bytes.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Each path's bytes text, and the path it names again, byte for byte: the
// text of a name that is not UTF-8 names another file, its bytes text that one.
TEST(PathBytes, NameThePathByteForByte) {
  struct Case {
    std::string path;
    std::string text;
    bool lossy;
  } cases[] = {
      {"/r/Ann.VLDMReplay", "%2Fr%2FAnn.VLDMReplay", false},
      {"/r/\xC3\xA9t\xC3\xA9 1.VLDMReplay", "%2Fr%2F%C3%A9t%C3%A9%201.VLDMReplay", false},
      {"/r/\xFF\xFE.VLDMReplay", "%2Fr%2F%FF%FE.VLDMReplay", true},
      {"/r/\xE2\x82.VLDMReplay", "%2Fr%2F%E2%82.VLDMReplay", true},  // a character cut short
      {"/p/\xC0\xAF/x.VLDMReplay", "%2Fp%2F%C0%AF%2Fx.VLDMReplay", true},  // an over-long "/"
      {"a-b_c.d~e", "a-b_c.d~e", false},
  };
  for (const Case& c : cases) {
    fs::path path(c.path);
    EXPECT_EQ(path_bytes_text(path), c.text) << c.text;
    EXPECT_EQ(path_text_is_lossy(path), c.lossy) << c.text;
    EXPECT_NE(path_text(path) == c.path, c.lossy) << c.text;
    std::optional<fs::path> back = path_from_bytes_text(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->native(), c.path) << c.text;
  }
  EXPECT_EQ(path_from_bytes_text("%2fr%2f%ff")->native(), "/r/\xFF");  // lower-case digits read the same
}

// A text that no path's bytes make names no path: it is never guessed at.
TEST(PathBytes, ReadNoPathFromAnyOtherText) {
  for (std::string_view text : {"", "/r/a", "%2Fr a", "%", "%F", "%G0", "abc%", "ab%2", "%00", "a%00b", "%2F\xC3\xA9",
                                "a+b", "%%41"}) {
    EXPECT_FALSE(path_from_bytes_text(text)) << text;
  }
}

// What a page's object names: the bytes member when it holds a path's bytes,
// else the text member.
TEST(PathBytes, NamedPathPrefersTheBytesTheListGave) {
  struct Case {
    Json object;
    std::string path;
  } cases[] = {
      {{{"replay", "/r/\xEF\xBF\xBD.x"}, {"replay_bytes", "%2Fr%2F%FF.x"}}, "/r/\xFF.x"},
      {{{"replay", "/r/a.x"}}, "/r/a.x"},
      {{{"replay", "/r/a.x"}, {"replay_bytes", "not bytes"}}, "/r/a.x"},
      {{{"replay", "/r/a.x"}, {"replay_bytes", 7}}, "/r/a.x"},
      {{{"replay_bytes", "%2Fb"}}, "/b"},
      {Json::object(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(named_path(c.object, "replay").native(), c.path) << c.object;
}

}  // namespace
}  // namespace tarn
