#include "shell/gtk/main_window.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "platform/env.hpp"
#include "platform/real_time.hpp"
#include "platform/self.hpp"
#include "shell/gtk/font_families.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/schemes.hpp"
#include "shell/gtk/web_bridge.hpp"
#include "shell/origins.hpp"

namespace tarn::shell {

namespace {

// The window has no system frame, so its own outer band resizes it.
constexpr int kResizeBand = 5;

constexpr std::string_view kDropEvent = "tarn://drag-drop";

// GTK's own empty theme, as GTK_THEME names a theme and its variant: the
// file of its default key theme, which holds a comment alone.
constexpr char kEmptyTheme[] = "Default:keys";

// The graphics device named to WebKit in place of the one it would look up
// (see prepare_web_engine): a path where no device is.
constexpr char kNoRenderDevice[] = "/dev/null/no-render-device";

// What the player is told when the page's own process died and the page was
// loaded again; nothing else is lost, as every state lives in this process.
constexpr char kPageRestartedText[] = "The launcher's page stopped and was started again.";
// A second death this soon after the first is not met with another reload
// at once: the player is told in a native message and the page comes back
// when they close it.
constexpr gint64 kPageStopsTooClose = 60 * G_USEC_PER_SEC;
// That message: the window stays blank until the player answers it.
constexpr char kPageStoppedAgainText[] = "The launcher's page stopped again. It loads again when you press OK.";

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest:
    case ResizeEdge::None: break;
  }
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

const char* cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return "n-resize";
    case ResizeEdge::South: return "s-resize";
    case ResizeEdge::East: return "e-resize";
    case ResizeEdge::West: return "w-resize";
    case ResizeEdge::NorthEast: return "ne-resize";
    case ResizeEdge::NorthWest: return "nw-resize";
    case ResizeEdge::SouthEast: return "se-resize";
    case ResizeEdge::SouthWest: return "sw-resize";
    case ResizeEdge::None: break;
  }
  return nullptr;
}

// Navigation stays on the page set's origin; "about:blank" is the empty page
// a frame or an automation session may start from.
bool navigation_allowed(std::string_view address) { return on_page_origin(address) || address == "about:blank"; }

// Once a page has loaded and two animation frames have passed, it has been
// drawn: one line on standard output says so: "first-frame", the page's
// origin and its title, so a failed load is not taken for the page. Every
// load is reported, a page loaded again after its process stopped too.
void report_first_frame(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static constexpr char kWaitTwoFrames[] =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(location.origin + ' ' + document.title))));";
  webkit_web_view_call_async_javascript_function(
      view, kWaitTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string shown = "unknown";
        if (value != nullptr && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          shown = text;
          g_free(text);
        }
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        std::fprintf(stdout, "first-frame %s\n", shown.c_str());
        std::fflush(stdout);
      },
      nullptr);
}

// The web view binds no key to its editing history (a browser binds its
// own): Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, in the focused text
// field. Run after the view's own handler, it meets only a key the page left
// to the view, not one whose keydown the page cancelled. The page's own text
// fields keep a history each and cancel these keys (src/ui/app/fields.js):
// the view keeps one history for the whole page, and there Ctrl+Z in one
// field undid another's typing.
gboolean on_editing_key(GtkWidget* view, GdkEventKey* key, gpointer) {
  const guint modifiers = key->state & gtk_accelerator_get_default_mod_mask();
  const guint letter = gdk_keyval_to_lower(key->keyval);
  const char* command = nullptr;
  if (modifiers == GDK_CONTROL_MASK && letter == GDK_KEY_z) {
    command = WEBKIT_EDITING_COMMAND_UNDO;
  } else if ((modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && letter == GDK_KEY_z) ||
             (modifiers == GDK_CONTROL_MASK && letter == GDK_KEY_y)) {
    command = WEBKIT_EDITING_COMMAND_REDO;
  }
  if (command == nullptr) return FALSE;
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
  return TRUE;
}

// The window's ground, shown behind the page and before its first frame.
GdkRGBA background_of(const WindowConfig& config) {
  return GdkRGBA{config.background.red / 255.0, config.background.green / 255.0, config.background.blue / 255.0,
                 config.background.alpha / 255.0};
}

}  // namespace

std::optional<ShellOptions> parse_shell_options(int argc, char** argv, std::string& error) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--blank") {
      options.blank = true;
    } else if (arg == "--report-start") {
      options.report_start = true;
    } else {
      error = "unknown option " + std::string(arg) + " (the launcher takes --automation, --blank, --report-start)";
      return std::nullopt;
    }
  }
  return options;
}

void prepare_web_engine() {
  // The view never composites (see start_page) and nothing else of the window
  // draws with OpenGL. The first two keep the launcher's own process from setting
  // up OpenGL it won't use, a part of each start before the page can load:
  // GTK from loading the GLX driver to choose its visuals when the display
  // opens, and WebKit's DMA-BUF renderer from loading GLES when the web
  // context is made. The third keeps the system's OpenGL driver out of the
  // launcher's process: when it starts the web process, WebKit opens an EGL
  // display here only to find the graphics device the web process would
  // allocate its buffers on, unless this variable names one. Named, nothing
  // loads Mesa's EGL and DRI driver and LLVM here (with their relocations,
  // the longest step of the start before the page is asked for, on a busy
  // machine several times longer). The web process paints in memory either
  // way: it finds no such device and draws as before, and it still opens a
  // display of its own (it stops without one). The web view's processes
  // inherit these settings; the programs the launcher starts don't.
  platform::set_own_variable("GDK_GL", "disable");
  platform::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::set_own_variable("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderDevice);
#ifdef TARN_LOAD_FIRST
  // The libraries the launcher's own process loads first (see the window's
  // build), first in the web view's processes too: the same files, so
  // nothing binds elsewhere, and their start before the page is a quarter
  // shorter. A list the player set stays as it is.
  std::string preload;
  for (std::string_view names = TARN_LOAD_FIRST; !names.empty();) {
    const size_t end = std::min(names.find(':'), names.size());
    if (auto file = platform::loaded_library(names.substr(0, end))) {
      const std::string path = file->string();
      if (path.find_first_of(" :") == std::string::npos) preload += (preload.empty() ? "" : ":") + path;
    }
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  if (!preload.empty()) platform::set_own_variable("LD_PRELOAD", preload);
#endif
  // WebKit puts its IPC receiving threads and the web process's event
  // dispatcher at a real-time policy wherever the system lets it (as root,
  // always): above the game in the middle of a battle. Refused, it asks a
  // real-time kit (rtkit) over D-Bus where the system runs one, and else
  // keeps them at the normal policy.
  platform::keep_from_real_time();
}

bool GtkShell::open_display(std::string& error) {
  if (display_opened_) return true;
  // GTK's settings load the desktop's theme as they are made (its style
  // sheet is parsed then, some 30 ms), and the web view can't be made before
  // them, nor the page's process started. Made with an empty theme, the
  // page's process starts that much sooner, and the desktop's theme is
  // loaded while it starts (see open): nothing of the window is drawn
  // before. A theme the player named stays theirs, loaded at once.
  const bool theme_later = !platform::env_raw("GTK_THEME");
  bool opened = false;
  const auto open_with_settings = [&opened] {
    opened = gtk_init_check(nullptr, nullptr) != FALSE;
    if (opened) gtk_settings_get_default();
  };
  if (theme_later) {
    platform::with_variable("GTK_THEME", kEmptyTheme, open_with_settings);
  } else {
    open_with_settings();
  }
  if (!opened) {
    error = "no display could be opened";
    return false;
  }
  display_opened_ = true;
  theme_owed_ = theme_later;
  return true;
}

void GtkShell::load_desktop_theme() {
  // Told that the theme's name changed, GTK loads the theme it names now
  // that GTK_THEME names no other (see open_display). The name is the same
  // as before, so no one else listening to the settings is told, for that
  // moment: the web view would tell the page's process, which would then
  // work its styles out anew.
  GObject* settings = G_OBJECT(gtk_settings_get_default());
  const guint notify = g_signal_lookup("notify", G_OBJECT_TYPE(settings));
  g_signal_handlers_block_matched(settings, G_SIGNAL_MATCH_ID, notify, 0, nullptr, nullptr, nullptr);
  g_object_notify(settings, "gtk-theme-name");
  g_signal_handlers_unblock_matched(settings, G_SIGNAL_MATCH_ID, notify, 0, nullptr, nullptr, nullptr);
}

bool GtkShell::open(const AppContext& context, const ShellOptions& options, std::string& error) {
  if (!open_display(error)) return false;
  if (state_ == nullptr) {
    error = "no command handler was registered";
    return false;
  }
  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(context.product_name.c_str());
  bridge_ = std::make_unique<Bridge>(*state_, *this);

  // The page starts loading before the window is built: the web process's
  // start is the longest step of the launcher's, and the window is built
  // while it runs.
  start_page(context, options);
  wait_for_fonts();  // ended by now where the page's fonts were worked out
  if (theme_owed_) {
    theme_owed_ = false;
    load_desktop_theme();
  }

  const WindowConfig& config = context.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) {
    error = "GTK could not create a window";
    return false;
  }
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable ? TRUE : FALSE);

  GdkRGBA background = background_of(config);
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* color = gdk_rgba_to_string(&background);
  std::string rule = std::string("window { background-color: ") + color + "; }";
  g_free(color);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<GtkShell*>(data)->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  if (config.focus) gtk_window_present(GTK_WINDOW(window_));
  return true;
}

void GtkShell::start_page(const AppContext& context, const ShellOptions& options) {
  WebKitWebContext* web = webkit_web_context_get_default();
  register_schemes(web, context, cache_);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // One local page set: no back-forward page cache, the smallest memory cache.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's fonts as this computer has them (see font_families.hpp).
  const PageFonts fonts = options.blank ? PageFonts{} : page_fonts(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new_with_settings("javascript-can-open-windows-automatically", FALSE,
                                                               "enable-developer-extras", FALSE, nullptr);
  if (!fonts.sans_serif.empty()) {
    // The generic sans-serif (the document's default font before the page's
    // own sheet, a canvas's) is found at once by its name too.
    if (g_strcmp0(webkit_settings_get_default_font_family(settings), "sans-serif") == 0) {
      webkit_settings_set_default_font_family(settings, fonts.sans_serif.c_str());
    }
    if (g_strcmp0(webkit_settings_get_sans_serif_font_family(settings), "sans-serif") == 0) {
      webkit_settings_set_sans_serif_font_family(settings, fonts.sans_serif.c_str());
    }
  }
  // Drawn without compositing: the window's processes then take about a third
  // less memory, and the first frame comes no later.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Under automation the page's console messages (errors, policy violations)
  // go to standard output, where the window tests read them.
  if (options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  install_bridge(content, view_, *bridge_, context);
  if (!fonts.rule.empty()) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        fonts.rule.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  g_object_unref(content);
  GdkRGBA background = background_of(context.window);
  webkit_web_view_set_background_color(view_, &background);

  GtkWidget* view = GTK_WIDGET(view_);
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_editing_key), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // No second window: a page's request for one gets none.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  report_start_ = options.report_start;
  if (options.report_start) g_signal_connect(view_, "load-changed", G_CALLBACK(report_first_frame), nullptr);
  std::string start = options.blank ? std::string("about:blank") : std::string(kPageOrigin) + "/" + context.window.page;
  webkit_web_view_load_uri(view_, start.c_str());
}

int GtkShell::run() {
  gtk_main();
  return exit_code_;
}

void GtkShell::exit_application(int code) {
  on_main_loop([this, code] {
    exit_code_ = code;
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
    } else {
      gtk_main_quit();
    }
  });
}

void GtkShell::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void GtkShell::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void GtkShell::close() { gtk_window_close(GTK_WINDOW(window_)); }

bool GtkShell::start_dragging() {
  if (last_press_ == nullptr) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return true;
}

bool GtkShell::start_resize_dragging(ResizeEdge edge) {
  if (last_press_ == nullptr || edge == ResizeEdge::None) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  return true;
}

void GtkShell::request_user_attention(std::optional<int> kind) {
  // GTK has one urgency hint for both kinds; focusing the window clears it.
  gtk_window_set_urgency_hint(GTK_WINDOW(window_), kind.has_value() ? TRUE : FALSE);
}

bool GtkShell::is_maximized() { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }

std::pair<int, int> GtkShell::inner_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {width, height};
}

std::pair<int, int> GtkShell::outer_size() { return inner_size(); }  // no frame around it

std::string GtkShell::title() {
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return text != nullptr ? text : "";
}

void GtkShell::deliver_event(uint64_t handler, const Json& message) { deliver_to_page(view_, handler, message); }

void GtkShell::notify(const std::string& title, const std::string& body, Reply reply) {
  notifier_.notify(title, body, std::move(reply));
}

ResizeEdge GtkShell::edge_under(double x, double y) const {
  if (window_ == nullptr || gtk_window_is_maximized(GTK_WINDOW(window_))) return ResizeEdge::None;
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
  return resize_edge_at(x, y, area.width, area.height, kResizeBand);
}

void GtkShell::show_edge_cursor(ResizeEdge edge) {
  if (edge == cursor_edge_) return;
  cursor_edge_ = edge;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
  if (surface == nullptr) return;
  GdkCursor* cursor = nullptr;
  if (const char* name = cursor_name(edge)) cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), name);
  gdk_window_set_cursor(surface, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->last_press_ != nullptr) gdk_event_free(self->last_press_);
  self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    ResizeEdge edge = self->edge_under(event->x, event->y);
    if (edge != ResizeEdge::None) {
      self->start_resize_dragging(edge);
      return TRUE;  // the page never sees a press on the frame band
    }
  }
  return FALSE;
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->last_press_ != nullptr) {
    gdk_event_free(self->last_press_);
    self->last_press_ = nullptr;
  }
  return FALSE;
}

gboolean GtkShell::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  ResizeEdge edge = (event->state & GDK_BUTTON1_MASK) != 0 ? ResizeEdge::None : self->edge_under(event->x, event->y);
  self->show_edge_cursor(edge);
  // Over the band the page does not see the pointer, so it cannot set its own cursor there.
  return edge != ResizeEdge::None ? TRUE : FALSE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A dropped file would open here too: the drop handler hands it to the page instead.
  if (address != nullptr && navigation_allowed(address)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkShell::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                     guint, gpointer self_data) {
  auto* self = static_cast<GtkShell*>(self_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  self->drop_context_ = context;
  self->drop_paths_.clear();
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (auto path = path_of_file_uri(*uri)) self->drop_paths_.push_back(std::move(*path));
  }
  g_strfreev(uris);
}

gboolean GtkShell::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The paths arrived while the drag moved over the view; the drop hands them on.
  if (context == self->drop_context_ && !self->drop_paths_.empty()) {
    Json payload{{"paths", self->drop_paths_}, {"position", Json{{"x", x}, {"y", y}}}, {"type", "drop"}};
    self->bridge_->emit(std::string(kDropEvent), payload);
  }
  self->drop_context_ = nullptr;
  self->drop_paths_.clear();
  return FALSE;  // the web view finishes the drop (the page's own drop event)
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->bridge_->page_replaced();
  if (event == WEBKIT_LOAD_FINISHED && self->tell_page_restart_) {
    self->tell_page_restart_ = false;
    // The page shows the shell's notices as its own toast.
    std::string script = std::string("window.dispatchEvent(new CustomEvent('tarn-shell-notice', { detail: ") +
                         dump_compact(Json(kPageRestartedText)) + " })); undefined;";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    if (self->report_start_) {
      std::fprintf(stdout, "page-notice %s\n", kPageRestartedText);
      std::fflush(stdout);
    }
  }
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // never asked for here
  static_cast<GtkShell*>(data)->restart_page_after_stop();
}

void GtkShell::restart_page_after_stop() {
  gint64 now = g_get_monotonic_time();
  bool again_soon = last_page_stop_ != 0 && now - last_page_stop_ < kPageStopsTooClose;
  last_page_stop_ = now;
  if (!again_soon) {
    tell_page_restart_ = true;
    webkit_web_view_reload(view_);
    return;
  }
  GtkWidget* message = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_OK, "%s", kPageStoppedAgainText);
  gtk_window_set_title(GTK_WINDOW(message), gtk_window_get_title(GTK_WINDOW(window_)));
  if (report_start_) {
    // The message's own text, as the player reads it.
    gchar* text = nullptr;
    g_object_get(message, "text", &text, nullptr);
    std::fprintf(stdout, "page-message %s\n", text != nullptr ? text : "");
    std::fflush(stdout);
    g_free(text);
  }
  g_signal_connect(message, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     auto* self = static_cast<GtkShell*>(data);
                     if (self->view_ != nullptr) webkit_web_view_reload(self->view_);
                   }),
                   this);
  gtk_widget_show(message);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kPackageName).c_str());
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(std::string(kLauncherVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the real window, not a new one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkShell*>(self)->view_;
                   }),
                   data);
}

}  // namespace tarn::shell
