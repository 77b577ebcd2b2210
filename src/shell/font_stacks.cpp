#include "shell/font_stacks.hpp"

#include <array>
#include <optional>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shell/bridge.hpp"

namespace tarn::shell {

namespace {

constexpr std::array<std::string_view, 3> kFontProperties = {"--font", "--font-head", "--mono"};

constexpr std::array<std::string_view, 13> kGenericFamilies = {
    "serif",         "sans-serif",   "monospace", "cursive",    "fantasy",  "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "math",      "emoji",    "fangsong"};

// One family of a list: a quoted name without escapes, or bare words.
std::optional<std::string> family_of(std::string_view item) {
  item = trim_white_space(item);
  if (item.empty()) return std::nullopt;
  const char quote = item.front();
  if (quote == '"' || quote == '\'') {
    if (item.size() < 3 || item.back() != quote) return std::nullopt;
    std::string_view name = item.substr(1, item.size() - 2);
    if (name.find_first_of("\"'\\") != std::string_view::npos) return std::nullopt;
    return std::string(name);
  }
  for (char c : item) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == ' ';
    if (!word) return std::nullopt;  // var(), a comment, an escape: not a plain list
  }
  return std::string(item);
}

std::optional<std::vector<std::string>> families_of(std::string_view value) {
  std::vector<std::string> families;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      auto family = family_of(value.substr(start, i - start));
      if (!family) return std::nullopt;
      families.push_back(std::move(*family));
      start = i + 1;
    }
  }
  if (quote != 0 || families.empty()) return std::nullopt;
  return families;
}

std::string family_text(const std::string& family) {
  return is_generic_family(family) ? family : "\"" + family + "\"";
}

}  // namespace

std::vector<FontStack> font_stacks_of(std::string_view css) {
  std::vector<FontStack> stacks;
  const size_t root = css.find(":root");
  if (root == std::string_view::npos) return stacks;
  const size_t open = css.find('{', root);
  if (open == std::string_view::npos) return stacks;
  const size_t close = css.find('}', open);
  if (close == std::string_view::npos) return stacks;
  std::string_view body = css.substr(open + 1, close - open - 1);
  // Comments go first, so a ";" inside one never splits a declaration.
  std::string plain;
  for (size_t i = 0; i < body.size();) {
    if (body.substr(i, 2) == "/*") {
      const size_t end = body.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      plain += ' ';
      i = end + 2;
    } else {
      plain += body[i++];
    }
  }
  std::string_view rest = plain;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string_view declaration = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_white_space(declaration.substr(0, colon));
    bool wanted = false;
    for (std::string_view property : kFontProperties) wanted = wanted || name == property;
    if (!wanted) continue;
    if (auto families = families_of(trim_white_space(declaration.substr(colon + 1)))) {
      stacks.push_back(FontStack{std::string(name), std::move(*families)});
    }
  }
  return stacks;
}

bool is_generic_family(std::string_view family) {
  for (std::string_view generic : kGenericFamilies) {
    if (ascii_equal_ignoring_case(family, generic)) return true;
  }
  return false;
}

std::string system_ui_family_of(std::string_view gtk_font_name) {
  // As WebKit reads the setting: everything before the last space.
  const size_t space = gtk_font_name.rfind(' ');
  const std::string_view family = trim_white_space(gtk_font_name.substr(0, space));
  if (family.empty() || !is_valid_utf8(family)) return {};
  for (unsigned char c : family) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == ';' || c == '{' || c == '}') return {};
  }
  return std::string(family);
}

std::string pruned_font_rule(const std::vector<FontStack>& stacks,
                             const std::function<bool(std::string_view family)>& present, std::string_view system_ui,
                             const std::function<std::string(const std::string& family)>& lead_name) {
  std::string declarations;
  for (const FontStack& stack : stacks) {
    std::vector<std::string> kept;
    for (const std::string& written : stack.families) {
      const bool named_ui = !system_ui.empty() && ascii_equal_ignoring_case(written, "system-ui");
      const std::string family = named_ui ? std::string(system_ui) : written;
      if (is_generic_family(family) || present(family)) kept.push_back(family);
    }
    if (kept.empty()) kept = stack.families;
    if (lead_name) {
      const std::string lead = lead_name(kept.front());
      if (!lead.empty()) kept.insert(kept.begin(), lead);
    }
    if (kept == stack.families) continue;
    declarations += "  " + stack.property + ":";
    for (size_t i = 0; i < kept.size(); ++i) declarations += (i == 0 ? " " : ", ") + family_text(kept[i]);
    declarations += " !important;\n";
  }
  if (declarations.empty()) return {};
  return ":root {\n" + declarations + "}\n";
}

std::string fontconfig_with_names(std::string_view main_config, const std::vector<FontName>& names) {
  const auto plain = [](std::string_view text) {
    if (text.empty() || !is_valid_utf8(text)) return false;
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
  };
  if (!plain(main_config)) return {};
  std::string config =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
      "  <include ignore_missing=\"no\">" + escape_markup(main_config) + "</include>\n";
  for (const FontName& name : names) {
    // A name is written in the page's style sheet too, where it must stay one plain family.
    if (!family_of(name.name) || name.name.find_first_of("\"'") != std::string::npos || !plain(name.family)) return {};
    config += "  <match target=\"pattern\">\n"
              "    <test name=\"family\" compare=\"eq\"><string>" + escape_markup(name.name) + "</string></test>\n"
              "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>" + escape_markup(name.family) +
              "</string></edit>\n  </match>\n";
  }
  return config + "</fontconfig>\n";
}

}  // namespace tarn::shell
