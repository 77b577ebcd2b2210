#include "shell/gtk/font_families.hpp"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include "shell/font_stacks.hpp"

namespace tarn::shell {

namespace {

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

bool font_family_present(std::string_view family) {
  if (FcInit() == FcFalse) return true;  // no answer: nothing is taken out
  const std::string name(family);
  return installed(name) || strongly_aliased(name);
}

std::string page_font_rule(const AppContext& context) {
  const PageFile* sheet = find_page(context.pages, "/styles.css");
  if (sheet == nullptr) return {};
  auto css = decompress_page(*sheet);
  if (!css) return {};
  return pruned_font_rule(font_stacks_of(*css), font_family_present, system_ui_family_of(gtk_font_name()));
}

}  // namespace tarn::shell
