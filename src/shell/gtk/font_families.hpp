// What this computer's fonts are, as fontconfig (which WebKit draws text
// with) has them.
#pragma once

#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace tarn::shell {

// False only when WebKit would pass FAMILY over for the next one of a list:
// no font of that family is installed and fontconfig names no strong alias
// for it (as its metric-compatible stand-ins for "Arial" or "Courier New").
bool font_family_present(std::string_view family);

// The user style sheet that hands the page of CONTEXT its font stacks without
// the families this computer lacks, and with "system-ui" named by the family
// the desktop's font setting gives it (see font_stacks.hpp); "" when that
// changes nothing. Call it once GTK is set up.
std::string page_font_rule(const AppContext& context);

}  // namespace tarn::shell
