#include "shell/gtk/font_families.hpp"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/env.hpp"
#include "platform/thread.hpp"
#include "shell/font_stacks.hpp"

namespace tarn::shell {

namespace {

// The names that lead the page's font stacks in the web process ("kestrune-page-font-1", ...).
constexpr char kPageFontName[] = "kestrune-page-font-";
// The web process's fontconfig configuration is the launcher's own to read.
constexpr auto kPageFontsMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

FcPattern* family_pattern(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern != nullptr) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  return pattern;
}

bool installed(const std::string& family) {
  FcPattern* pattern = family_pattern(family);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = pattern != nullptr && fields != nullptr ? FcFontList(nullptr, pattern, fields) : nullptr;
  const bool found = fonts == nullptr || fonts->nfont > 0;  // unsure counts as present
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  if (fields != nullptr) FcObjectSetDestroy(fields);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return found;
}

// A family the configuration puts in FAMILY's place with a strong or "same"
// binding, which WebKit takes for the family itself.
bool strongly_aliased(const std::string& family) {
  FcPattern* pattern = family_pattern(family);
  if (pattern == nullptr) return true;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  bool aliased = false;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; !aliased && FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    const bool itself = value.type == FcTypeString &&
                        FcStrCmpIgnoreCase(value.u.s, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
    aliased = !itself && binding != FcValueBindingWeak;
  }
  FcPatternDestroy(pattern);
  return aliased;
}

// The family fontconfig's lookup of FAMILY finds, as WebKit takes it: one of
// the font's names that the list fontconfig makes for FAMILY holds up to its
// last name not weakly bound (as the system's configuration names it, or
// one of its strong stand-ins). "" when the font found has none of those
// names: WebKit passes such a family over for the next one of its list.
std::string family_found(const std::string& family) {
  FcPattern* pattern = family_pattern(family);
  if (pattern == nullptr) return {};
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  std::vector<std::string> listed;
  size_t accepted = 0;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    listed.emplace_back(value.type == FcTypeString ? reinterpret_cast<const char*>(value.u.s) : "");
    if (binding != FcValueBindingWeak) accepted = listed.size();
  }
  FcResult result;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (font == nullptr) return {};
  std::string found;
  FcChar8* name = nullptr;
  for (int i = 0; found.empty() && FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    for (size_t n = 0; n < accepted; ++n) {
      if (!listed[n].empty() && FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(listed[n].c_str())) == 0) {
        found = reinterpret_cast<const char*>(name);
        break;
      }
    }
  }
  FcPatternDestroy(font);
  return found;
}

// The thread that reads fontconfig's configuration and font lists ahead (see read_fonts_ahead).
platform::JoinableThread& fonts_reader() {
  static platform::JoinableThread reader;
  return reader;
}

// The web process's configuration file and the system's, once prepare_page_fonts set them.
struct PageFontsFile {
  std::filesystem::path file;
  std::string main_config;
};
PageFontsFile& page_fonts_file() {
  static PageFontsFile prepared;
  return prepared;
}

bool write_page_fonts(const std::string& config) {
  const PageFontsFile& prepared = page_fonts_file();
  if (config.empty()) return false;
  return !platform::replace_file_atomically(prepared.file, config, kPageFontsMode, false);
}

// The desktop's font setting, as GTK has it ("Cantarell 11"); "" without one.
std::string gtk_font_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return {};
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

}  // namespace

void read_fonts_ahead() {
  auto reader = platform::JoinableThread::start("tarn-font-setup", [] { FcInit(); });
  if (reader) fonts_reader() = std::move(reader).value();
}

void wait_for_fonts() {
  if (fonts_reader().joinable()) fonts_reader().join();
}

bool font_family_present(std::string_view family) {
  wait_for_fonts();
  if (FcInit() == FcFalse) return true;  // no answer: nothing is taken out
  const std::string name(family);
  return installed(name) || strongly_aliased(name);
}

void prepare_page_fonts(const std::filesystem::path& file) {
  if (platform::env_raw("FONTCONFIG_FILE") || platform::env_raw("FONTCONFIG_SYSROOT")) return;
  // The file fontconfig would read, found without reading it (an empty configuration is made for that alone).
  FcConfig* empty = FcConfigCreate();
  if (empty == nullptr) return;
  FcChar8* main = FcConfigGetFilename(empty, nullptr);
  FcConfigDestroy(empty);
  if (main == nullptr) return;
  PageFontsFile& prepared = page_fonts_file();
  prepared = {file, reinterpret_cast<const char*>(main)};
  FcStrFree(main);
  // Until the page's rules are known, the system's own configuration alone.
  if (!write_page_fonts(fontconfig_with_names(prepared.main_config, {}))) {
    prepared = {};
    return;
  }
  platform::set_own_variable("FONTCONFIG_FILE", file.string());
  if (!platform::is_own_variable("FONTCONFIG_FILE")) prepared = {};
}

PageFonts page_fonts(const AppContext& context) {
  wait_for_fonts();
  const PageFile* sheet = find_page(context.pages, "/styles.css");
  if (sheet == nullptr) return {};
  auto css = decompress_page(*sheet);
  if (!css) return {};
  const std::vector<FontStack> stacks = font_stacks_of(*css);
  const std::string system_ui = system_ui_family_of(gtk_font_name());
  if (page_fonts_file().file.empty()) return {pruned_font_rule(stacks, font_family_present, system_ui), {}};
  // Each family fontconfig finds for a stack's first family (or for
  // "sans-serif") gets a name of its own.
  std::vector<FontName> names;
  const auto lead_name = [&](const std::string& family) -> std::string {
    const std::string found = family_found(family);
    if (found.empty()) return {};
    for (const FontName& known : names) {
      if (known.family == found) return known.name;
    }
    names.push_back(FontName{std::string(kPageFontName) + std::to_string(names.size() + 1), found});
    return names.back().name;
  };
  PageFonts fonts{pruned_font_rule(stacks, font_family_present, system_ui, lead_name), lead_name("sans-serif")};
  if (!names.empty() && !write_page_fonts(fontconfig_with_names(page_fonts_file().main_config, names))) {
    fonts = {pruned_font_rule(stacks, font_family_present, system_ui), {}};
  }
  return fonts;
}

}  // namespace tarn::shell
