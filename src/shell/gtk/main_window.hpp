// The desktop shell on GTK: the one frameless window with the web view, the
// window operations the page calls, file drops, notifications, and the
// automation hook that lets WebDriver drive the real window.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/command.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/notifier.hpp"
#include "shell/gtk/schemes.hpp"

namespace tarn::shell {

struct ShellOptions {
  bool automation = false;    // --automation: let WebKitWebDriver drive this window
  bool blank = false;         // --blank: an empty page instead of the page set (a measuring baseline)
  bool report_start = false;  // --report-start: print "first-frame" once each loaded page has drawn, and the notices given
};

// The command-line switches; unknown ones are an error. Only --automation is
// for tests; the other two serve the start-up benchmark.
std::optional<ShellOptions> parse_shell_options(int argc, char** argv, std::string& error);

// Settles the toolkit's and the web engine's environment; called first in
// main, before any thread starts, as it sets variables they and the engine's
// processes read, and rights every thread and program started after it keeps.
void prepare_web_engine();

class GtkShell : public ShellHandle, public ShellOps {
 public:
  GtkShell() = default;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override = default;

  // What start-up registers before the window exists.
  void serve_cache(std::optional<std::filesystem::path> cache_folder) { cache_ = std::move(cache_folder); }
  void route_commands_to(const ManagedState* state) { state_ = state; }

  // Opens the display and makes GTK's settings; false with the reason when
  // there is no display. Call it before any thread of the launcher's
  // starts: the settings are made with an empty theme, named in GTK_THEME
  // for that moment alone (see the definition), and the desktop's theme is
  // loaded once the page has started loading (open).
  bool open_display(std::string& error);

  // Opens the window from CONTEXT (kept for the whole run), and the display
  // first if open_display did not; false with the reason when there is no
  // display or the window cannot be built.
  bool open(const AppContext& context, const ShellOptions& options, std::string& error);

  // Whether the display was opened (false: the display refused it).
  bool display_opened() const { return display_opened_; }

  // Runs the event loop until the window closes; answers the exit code.
  int run();

  // ShellHandle: ends the run from any thread.
  void exit_application(int code) override;

  // ShellOps: main loop only.
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  bool start_dragging() override;
  bool start_resize_dragging(ResizeEdge edge) override;
  void request_user_attention(std::optional<int> kind) override;
  bool is_maximized() override;
  std::pair<int, int> inner_size() override;
  std::pair<int, int> outer_size() override;
  std::string title() override;
  void deliver_event(uint64_t handler, const Json& message) override;
  void notify(const std::string& title, const std::string& body, Reply reply) override;

 private:
  void load_desktop_theme();
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                    guint info, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  // Makes the web view and starts loading the page (or the blank page).
  void start_page(const AppContext& context, const ShellOptions& options);
  ResizeEdge edge_under(double x, double y) const;
  void show_edge_cursor(ResizeEdge edge);
  void restart_page_after_stop();

  const ManagedState* state_ = nullptr;
  std::optional<std::filesystem::path> cache_;
  bool display_opened_ = false;
  bool theme_owed_ = false;  // the desktop's theme is still to be loaded (see open_display)
  std::unique_ptr<Bridge> bridge_;
  Notifier notifier_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEvent* last_press_ = nullptr;  // the held button press that a drag starts from
  ResizeEdge cursor_edge_ = ResizeEdge::None;
  GdkDragContext* drop_context_ = nullptr;
  std::vector<std::string> drop_paths_;
  int exit_code_ = 0;
  gint64 last_page_stop_ = 0;     // monotonic µs of the web process's last death; 0 for none
  bool tell_page_restart_ = false;  // the reloaded page gets the notice once it has loaded
  bool report_start_ = false;       // page loads and notices are reported on standard output
};

}  // namespace tarn::shell
