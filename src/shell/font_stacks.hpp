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

// A user style sheet that gives each stack without the named families that
// PRESENT denies, overriding the page's own; "" when no family is missing. A
// stack that would be left with nothing is kept whole.
std::string pruned_font_rule(const std::vector<FontStack>& stacks,
                             const std::function<bool(std::string_view family)>& present);

}  // namespace tarn::shell
