// Work handed to the window's event loop from any thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace tarn::shell {

// Runs JOB on the main loop: at once when called there, else queued. Never on
// the calling thread otherwise: GLib's own invoke runs the job right there
// whenever that thread can take the default context (before the loop runs,
// or between its turns), and WebKit must only ever be touched from the
// thread that runs the window.
inline void on_main_loop(std::function<void()> job) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    job();
    return;
  }
  auto* heap = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace tarn::shell
