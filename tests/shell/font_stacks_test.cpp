#include "shell/font_stacks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace tarn::shell {
namespace {

using Families = std::vector<std::string>;

TEST(FontStacks, ThePageSheetsThreeStacksAreReadAsWritten) {
  const auto stacks = font_stacks_of(testing::read_file(std::string(testing::source_dir) + "/src/ui/styles.css"));
  ASSERT_EQ(stacks.size(), 3u);
  EXPECT_EQ(stacks[0].property, "--font");
  EXPECT_EQ(stacks[0].families, (Families{"Segoe UI Variable Text", "Segoe UI", "system-ui", "sans-serif"}));
  EXPECT_EQ(stacks[1].property, "--font-head");
  EXPECT_EQ(stacks[1].families, (Families{"Bahnschrift", "Segoe UI", "system-ui", "sans-serif"}));
  EXPECT_EQ(stacks[2].property, "--mono");
  EXPECT_EQ(stacks[2].families, (Families{"Cascadia Mono", "Cascadia Code", "Consolas", "monospace"}));
}

TEST(FontStacks, OnlyPlainFamilyListsOfTheRootRuleAreRead) {
  struct Case {
    const char* what;
    const char* css;
    std::vector<std::pair<std::string, Families>> stacks;
  };
  const Case cases[] = {
      {"quotes of either kind, bare words, spaces around",
       ":root{--font:  'A b' ,\"C\",  D e ,serif ;}", {{"--font", {"A b", "C", "D e", "serif"}}}},
      {"the last declaration without its semicolon", ":root { --mono: X, monospace }", {{"--mono", {"X", "monospace"}}}},
      {"a comment holding a semicolon and a colon",
       ":root { /* a; b: c */ --font-head: \"H\", sans-serif; }", {{"--font-head", {"H", "sans-serif"}}}},
      {"a property named like one of them is another", ":root { --font-size: 12px; --fonts: A, B; --font: A; }",
       {{"--font", {"A"}}}},
      {"a value that uses var() is left out", ":root { --font: var(--x), serif; --mono: M, monospace; }",
       {{"--mono", {"M", "monospace"}}}},
      {"an escape or a stray quote is left out", ":root { --font: \"A\\\"B\", serif; --mono: \"M, monospace; }", {}},
      {"an empty item is left out", ":root { --font: A,, serif; }", {}},
      {"only the first :root rule counts", ":root { --bg: #000; } :root { --font: A, serif; }", {}},
      {"no :root rule", "body { --font: A, serif; }", {}},
      {"an unclosed rule", ":root { --font: A, serif;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, Families>> read;
    for (const FontStack& stack : font_stacks_of(c.css)) read.emplace_back(stack.property, stack.families);
    EXPECT_EQ(read, c.stacks);
  }
}

// The page's three stacks, as its sheet writes them.
std::vector<FontStack> page_stacks() {
  return {
      {"--font", {"Segoe UI Variable Text", "Segoe UI", "system-ui", "sans-serif"}},
      {"--font-head", {"Bahnschrift", "Segoe UI", "system-ui", "sans-serif"}},
      {"--mono", {"Cascadia Mono", "Cascadia Code", "Consolas", "monospace"}},
  };
}

TEST(FontStacks, TheRuleDropsTheMissingFamiliesAndAsksOnlyForNamedOnes) {
  const std::vector<FontStack> page = page_stacks();
  struct Case {
    const char* what;
    std::vector<std::string> installed;
    std::string rule;
  };
  const Case cases[] = {
      {"none of them installed", {},
       ":root {\n  --font: system-ui, sans-serif !important;\n  --font-head: system-ui, sans-serif !important;\n"
       "  --mono: monospace !important;\n}\n"},
      {"some installed: they stay, in their places", {"Segoe UI", "Cascadia Code"},
       ":root {\n  --font: \"Segoe UI\", system-ui, sans-serif !important;\n"
       "  --font-head: \"Segoe UI\", system-ui, sans-serif !important;\n"
       "  --mono: \"Cascadia Code\", monospace !important;\n}\n"},
      {"a whole stack installed is not repeated", {"Cascadia Mono", "Cascadia Code", "Consolas"},
       ":root {\n  --font: system-ui, sans-serif !important;\n  --font-head: system-ui, sans-serif !important;\n}\n"},
      {"all installed: no rule", {"Segoe UI Variable Text", "Segoe UI", "Bahnschrift", "Cascadia Mono", "Cascadia Code",
                                  "Consolas"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const std::string rule = pruned_font_rule(page, [&](std::string_view family) {
      asked.emplace_back(family);
      for (const auto& name : c.installed) {
        if (name == family) return true;
      }
      return false;
    });
    EXPECT_EQ(rule, c.rule);
    for (const auto& family : asked) EXPECT_FALSE(is_generic_family(family)) << family;
  }
}

TEST(FontStacks, AStackLeftWithNothingIsKeptWhole) {
  const std::vector<FontStack> stacks = {{"--font", {"A", "B"}}, {"--mono", {"M", "MONOSPACE"}}};
  EXPECT_EQ(pruned_font_rule(stacks, [](std::string_view) { return false; }),
            ":root {\n  --mono: MONOSPACE !important;\n}\n");
}

// WebKit names "system-ui" by GTK's font setting less its last word, the size.
TEST(FontStacks, SystemUiIsTheFamilyOfTheDesktopsFontSetting) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cantarell 11", "Cantarell"},
      {"Noto Sans CJK JP 10.5", "Noto Sans CJK JP"},
      {"Sans", "Sans"},                              // no size: the whole setting
      {"", ""},
      {" 10", ""},                                   // nothing before the size
      {"Foo\"; } body { x 10", ""},                  // it would end the rule it goes in
      {"Foo\\ 10", ""},
      {"Foo\tBar 10", ""},
      {"\xff\xfe 10", ""},                            // not UTF-8
      {"Caf\xc3\xa9 Sans 9", "Caf\xc3\xa9 Sans"},
  };
  for (const auto& [setting, family] : cases) EXPECT_EQ(system_ui_family_of(setting), family) << setting;
}

// "system-ui" given by name is the same font, found faster; a name that
// WebKit would pass over is dropped as any missing family is.
TEST(FontStacks, SystemUiIsNamedByItsFamilyWhereThatFamilyIsPresent) {
  const std::vector<FontStack> page = page_stacks();
  struct Case {
    const char* what;
    std::string system_ui;
    std::vector<std::string> installed;
    std::string rule;
  };
  const Case cases[] = {
      {"named, present", "Cantarell", {"Cantarell"},
       ":root {\n  --font: \"Cantarell\", sans-serif !important;\n  --font-head: \"Cantarell\", sans-serif !important;\n"
       "  --mono: monospace !important;\n}\n"},
      {"named, missing: WebKit would go on to sans-serif", "Gone", {},
       ":root {\n  --font: sans-serif !important;\n  --font-head: sans-serif !important;\n  --mono: monospace !important;\n}\n"},
      {"every other family installed: only the stacks with system-ui change", "Cantarell",
       {"Segoe UI Variable Text", "Segoe UI", "Bahnschrift", "Cascadia Mono", "Cascadia Code", "Consolas", "Cantarell"},
       ":root {\n  --font: \"Segoe UI Variable Text\", \"Segoe UI\", \"Cantarell\", sans-serif !important;\n"
       "  --font-head: \"Bahnschrift\", \"Segoe UI\", \"Cantarell\", sans-serif !important;\n}\n"},
      {"no setting: system-ui stays", "", {"Segoe UI Variable Text", "Segoe UI", "Bahnschrift", "Cascadia Mono",
                                           "Cascadia Code", "Consolas"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto present = [&](std::string_view family) {
      for (const auto& name : c.installed) {
        if (name == family) return true;
      }
      return false;
    };
    EXPECT_EQ(pruned_font_rule(page, present, c.system_ui), c.rule);
  }
  // A stack of system-ui alone whose family is missing is kept whole.
  EXPECT_EQ(pruned_font_rule({{"--font", {"system-ui"}}}, [](std::string_view) { return false; }, "Gone"), "");
}

// Each stack left is led by the name given for its first family, every
// stack alike, a stack whose first family gets none as before.
TEST(FontStacks, AStackIsLedByTheNameGivenForItsFirstFamily) {
  const auto present = [](std::string_view family) { return family == "Segoe UI"; };
  std::vector<std::string> asked;
  const auto lead = [&](const std::string& family) {
    asked.push_back(family);
    return family == "monospace" ? std::string() : "lead-" + family;
  };
  EXPECT_EQ(pruned_font_rule(page_stacks(), present, "Cantarell", lead),
            ":root {\n  --font: \"lead-Segoe UI\", \"Segoe UI\", sans-serif !important;\n"
            "  --font-head: \"lead-Segoe UI\", \"Segoe UI\", sans-serif !important;\n"
            "  --mono: monospace !important;\n}\n");
  EXPECT_EQ(asked, (Families{"Segoe UI", "Segoe UI", "monospace"}));
  // A stack kept whole is led too: the name is what makes it change.
  EXPECT_EQ(pruned_font_rule({{"--font", {"A", "serif"}}}, [](std::string_view) { return true; }, "",
                             [](const std::string&) { return std::string("lead"); }),
            ":root {\n  --font: \"lead\", \"A\", serif !important;\n}\n");
}

TEST(FontStacks, TheWebProcessConfigurationIsTheSystemsThenOneRuleAName) {
  EXPECT_EQ(fontconfig_with_names("/etc/fonts/fonts.conf", {{"kestrune-page-font-1", "DejaVu Sans"},
                                                            {"kestrune-page-font-2", "Caf\xc3\xa9 & <Mono>"}}),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
            "  <match target=\"pattern\">\n"
            "    <test name=\"family\" compare=\"eq\"><string>kestrune-page-font-1</string></test>\n"
            "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>DejaVu Sans</string></edit>\n"
            "  </match>\n"
            "  <match target=\"pattern\">\n"
            "    <test name=\"family\" compare=\"eq\"><string>kestrune-page-font-2</string></test>\n"
            "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>Caf\xc3\xa9 &amp; &lt;Mono&gt;</string></edit>\n"
            "  </match>\n"
            "</fontconfig>\n");
  EXPECT_EQ(fontconfig_with_names("/a \"b\" & 'c'.conf", {}),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            "  <include ignore_missing=\"no\">/a &quot;b&quot; &amp; &apos;c&apos;.conf</include>\n</fontconfig>\n");
  // Anything that is not plain text makes no configuration at all: a broken one would leave the page no fonts.
  const std::pair<const char*, std::vector<FontName>> refused[] = {
      {"", {}},
      {"/etc/fonts/\xff.conf", {}},
      {"/etc/fonts/a\nb.conf", {}},
      {"/etc/fonts/fonts.conf", {{"kestrune-page-font-1", "Bad\x01" "Family"}}},
      {"/etc/fonts/fonts.conf", {{"kestrune-page-font-1", "\xc3"}}},
      {"/etc/fonts/fonts.conf", {{"kestrune-page-font-1", ""}}},
      {"/etc/fonts/fonts.conf", {{"name; x", "DejaVu Sans"}}},
      {"/etc/fonts/fonts.conf", {{"\"quoted\"", "DejaVu Sans"}}},
      {"/etc/fonts/fonts.conf", {{"", "DejaVu Sans"}}},
  };
  for (const auto& [main, names] : refused) EXPECT_EQ(fontconfig_with_names(main, names), "") << main;
}

}  // namespace
}  // namespace tarn::shell
