// The page names its fonts as family lists in custom properties of its style
// sheet ("--font", "--font-head", "--mono"), led by families of the computers
// it was first made for. WebKit on Linux looks each named family up again for
// every size and weight the page draws, and a family this computer lacks
// costs as much as one it has: the first frame of Home spends more time on
// those lookups than on anything else of its layout. Handed the same lists
// without the families this computer lacks, the window draws the same text
// with about half the lookups.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::shell {

struct FontStack {
  std::string property;               // "--font"
  std::vector<std::string> families;  // unquoted, in order
};

// The font stacks the sheet's first ":root" rule declares, in its order. A
// declaration that is not a plain list of families is left out.
std::vector<FontStack> font_stacks_of(std::string_view css);

// A generic family ("sans-serif", "system-ui", ...), which every computer has.
bool is_generic_family(std::string_view family);

// The family WebKit takes for "system-ui" on GTK: the desktop's font setting
// GTK_FONT_NAME ("Cantarell 11") without its last word, the size
// ("Cantarell"). Empty when what is left is not a plain name (a quote, a
// backslash, rule punctuation, a control character or bad UTF-8).
std::string system_ui_family_of(std::string_view gtk_font_name);

// A user style sheet that gives each stack without the named families that
// PRESENT denies, overriding the page's own; "" when no stack changes. A
// stack that would be left with nothing is kept whole. With SYSTEM_UI (see
// system_ui_family_of), "system-ui" is named by that family: the same font,
// which WebKit finds many times faster by its name than as "system-ui" (the
// first layout of Home takes about 100 ms less), and which, like any named
// family, stays only where PRESENT grants it.
//
// With LEAD_NAME, each stack left is led by the name it gives for the
// stack's first family (none where it gives ""), so that the web process
// finds that family by the rule fontconfig_with_names writes for the name.
std::string pruned_font_rule(const std::vector<FontStack>& stacks,
                             const std::function<bool(std::string_view family)>& present,
                             std::string_view system_ui = {},
                             const std::function<std::string(const std::string& family)>& lead_name = {});

// A family that WebKit looks up by the name NAME: what fontconfig_with_names
// has its rule for.
struct FontName {
  std::string name;
  std::string family;
};

// WebKit on Linux looks up a family for every size and weight of the page
// again, and each lookup tells the strong names of fontconfig's list for the
// family from the weak ones by one trial match per name in that list: over
// a hundred names on a common system (its usual stand-ins for "sans-serif"
// follow every family), some 3 ms a lookup, most of the time of Home's first
// layout. The web process reads this configuration in place of the
// system's (FONTCONFIG_FILE): the system's own, MAIN_CONFIG, and after it a
// rule for each of NAMES that leaves a lookup of its name with its family
// alone, strongly bound: one trial match, and the same font as its family's
// own lookup finds. "" when a name, a family or MAIN_CONFIG is not plain
// text (bad UTF-8, a control character) or a name is not plain words.
std::string fontconfig_with_names(std::string_view main_config, const std::vector<FontName>& names);

}  // namespace tarn::shell
