// What this computer's fonts are, as fontconfig (which WebKit draws text
// with) has them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace tarn::shell {

// False only when WebKit would pass FAMILY over for the next one of a list:
// no font of that family is installed and fontconfig names no strong alias
// for it (as its metric-compatible stand-ins for "Arial" or "Courier New").
bool font_family_present(std::string_view family);

// Points the web process's fontconfig at FILE (FONTCONFIG_FILE), written
// here as the system's own configuration: page_font_rule then adds a rule
// for each of the page's stacks there (see fontconfig_with_names). Nothing is
// done where the player set that variable (or FONTCONFIG_SYSROOT), where
// fontconfig names no configuration of the system's, or where FILE can't be
// written. Call it before any thread starts, as it sets a variable.
void prepare_page_fonts(const std::filesystem::path& file);

// Starts reading fontconfig's configuration and font lists (some 10 ms) on
// a thread of its own, while the window's start goes on on this one; what
// asks fontconfig here first waits for it. Call it after prepare_page_fonts,
// which names the configuration.
void read_fonts_ahead();

// Waits for what read_fonts_ahead started, if it has not ended.
void wait_for_fonts();

struct PageFonts {
  // The user style sheet that hands the page its font stacks without the
  // families this computer lacks, and with "system-ui" named by the family
  // the desktop's font setting gives it (see font_stacks.hpp); "" when that
  // changes nothing.
  std::string rule;
  // The name the web process finds the generic "sans-serif" by at once, for
  // the web view's sans-serif and default families; "" for none.
  std::string sans_serif;
};

// The fonts of the page of CONTEXT. After prepare_page_fonts each stack is
// led by a name the web process finds its font by at once (as "sans-serif"
// is by sans_serif). Call it once GTK is set up, before the web process starts.
PageFonts page_fonts(const AppContext& context);

}  // namespace tarn::shell
