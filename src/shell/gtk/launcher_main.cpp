// tarn-launcher: the launcher's window. Finds the project folder, makes the
// managed state, registers the cache scheme and the command dispatcher, has
// the application context built on a thread with an 8 MiB stack, then opens
// the window and runs its event loop until the window closes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.hpp"
#include "platform/env.hpp"
#include "shell/app_context.hpp"
#include "shell/gtk/font_families.hpp"
#include "shell/gtk/main_window.hpp"

namespace {

[[noreturn]] void end_run(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads still at work (a map-share server, an online game's worker) end
  // with the process; nothing of theirs is waited for.
  std::_Exit(code);
}

// Says why the window could not be opened, and ends the run.
[[noreturn]] void end_without_window(const tarn::ManagedState& state, const tarn::shell::GtkShell& shell,
                                     const std::string& error) {
  if (!shell.display_opened() && state.app.works_for) {
    // Root's display and its key stay root's: the user's programs would
    // type into root's windows with them. Where no X display is named, a
    // Wayland one alone lies in root's runtime folder: there is none to
    // show it on.
    const auto display = tarn::platform::env_raw("DISPLAY");
    std::fprintf(stderr, "%s\n", tarn::display_refuses_text(state.app, display && !display->empty()).c_str());
    end_run(1);
  }
  std::fprintf(stderr, "the launcher's window could not be opened: %s%s\n", error.c_str(),
               shell.display_opened() ? "" : ". On a machine without a display, start it under xvfb-run: "
                                             "xvfb-run -a -s \"-screen 0 1920x1080x24\" scripts/run");
  end_run(tarn::kInternalFaultExit);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = tarn::shell::parse_shell_options(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "tarn-launcher: %s\n", error.c_str());
    return 2;
  }
  tarn::shell::GtkShell shell;
  // First of all: root over another user's project starts the window again
  // as them here; it reads no input.
  tarn::ManagedState state = tarn::start_up(&shell, false);
  tarn::shell::prepare_web_engine();
  // The web process finds the page's fonts by a configuration of the project's (the blank page draws no text).
  if (!options->blank && state.app.project && !state.app.rights_refusal) {
    tarn::shell::prepare_page_fonts(*state.app.project / "launcher" / "page-fonts.conf");
  }
  // The display is opened before any other thread starts (see open_display).
  if (!shell.open_display(error)) end_without_window(state, shell, error);
  if (!options->blank) tarn::shell::read_fonts_ahead();
  shell.serve_cache(tarn::served_cache_folder(state.app));
  shell.route_commands_to(&state);
  // What a map fetch or mod install left when the launcher was last closed
  // mid-way goes now, beside the window's start, not only at the next one.
  (void)tarn::start_clean_up(state.app);

  auto context = tarn::shell::build_context_on_thread(
      tarn::shell::kContextStackBytes, [] { return tarn::shell::build_app_context(tarn::shell::embedded_pages()); });
  if (!context) end_run(tarn::kInternalFaultExit);  // its one line is written

  if (!shell.open(*context, *options, error)) end_without_window(state, shell, error);
  const int code = shell.run();
  state.app.stop->store(true);  // the commands' downloads and unpacks end with the window
  end_run(code);
}
