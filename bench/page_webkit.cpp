// Runs a page benchmark's in-page script in the desktop window's engine
// (WebKitGTK), for the page benchmark, which runs the same script in
// Chromium. Usage: page_webkit ADDRESS INIT_SCRIPT MEASURE_SCRIPT
//
// INIT_SCRIPT is added to the page before its own scripts run. Once the page
// shows its first readings, MEASURE_SCRIPT runs as the body of an async
// function; what it returns is printed as JSON on one line. Needs a display
// (the page benchmark starts it under Xvfb): a page that is never shown gets
// no animation frames.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/read_file.hpp"

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr guint kGiveUpSeconds = 120;
constexpr guint kPollMs = 200;

// The first readings are drawn: the strip of channel 1 shows a digit.
constexpr const char* kReadyScript =
    "return /\\d/.test(document.querySelector('.strip[data-ch=\"1\"] .volts .digits')"
    "?.textContent ?? '');";

struct Run {
  WebKitWebView* view = nullptr;
  std::string measure;
  int status = 1;
};

void finish(Run& run, int status) {
  run.status = status;
  gtk_main_quit();
}

/** What a script returned, or null; the error is reported when what names the script. */
JSCValue* scriptResult(GObject* view, GAsyncResult* result, const char* what) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(view), result, &error);
  if (!value && what) {
    std::fprintf(stderr, "page_webkit: %s failed: %s\n", what, error ? error->message : "?");
  }
  g_clear_error(&error);
  return value;
}

void onMeasured(GObject* view, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  JSCValue* value = scriptResult(view, result, "the measurement");
  if (!value) return finish(run, 1);
  char* json = jsc_value_to_json(value, 0);
  std::printf("%s\n", json ? json : "null");
  g_free(json);
  g_object_unref(value);
  finish(run, 0);
}

void askReady(Run& run);

void onReadyAnswer(GObject* view, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  // Asked while the page still loads, the check may fail: not ready yet.
  JSCValue* value = scriptResult(view, result, nullptr);
  const bool ready = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (ready) {
    webkit_web_view_call_async_javascript_function(run.view, run.measure.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, onMeasured, &run);
    return;
  }
  g_timeout_add(
      kPollMs,
      [](gpointer data) {
        askReady(*static_cast<Run*>(data));
        return G_SOURCE_REMOVE;
      },
      &run);
}

void askReady(Run& run) {
  webkit_web_view_call_async_javascript_function(run.view, kReadyScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, onReadyAnswer, &run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: page_webkit ADDRESS INIT_SCRIPT MEASURE_SCRIPT\n");
    return 2;
  }
  auto init = korvel::readFile(argv[2]);
  auto measure = korvel::readFile(argv[3]);
  for (const auto* script : {&init, &measure}) {
    if (!*script) {
      std::fprintf(stderr, "page_webkit: %s\n", script->error().text().c_str());
      return 2;
    }
  }
  Run run;
  run.measure = std::move(*measure);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "page_webkit: no display\n");
    return 1;
  }

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(init->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
  // As the desktop window's view: ephemeral, nothing kept on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", scripts, nullptr));
  g_object_unref(context);
  g_object_unref(scripts);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(run.view, argv[1]);
  askReady(run);
  g_timeout_add_seconds(
      kGiveUpSeconds,
      [](gpointer data) {
        std::fprintf(stderr, "page_webkit: gave up after %u s\n", kGiveUpSeconds);
        finish(*static_cast<Run*>(data), 1);
        return G_SOURCE_REMOVE;
      },
      &run);
  gtk_main();
  gtk_widget_destroy(window);
  return run.status;
}
