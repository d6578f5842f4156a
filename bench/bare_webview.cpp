// The floor: a bare GTK window with a WebKitGTK web view showing an empty page, and a script
// message handler that answers every message at once with a fixed JSON text. Started, measured
// and ended exactly like the application's probe (see shell_probe.h), so the two can be compared.
//
//   vantri-bench-bare startup|roundtrip
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "bench/shell_probe.h"

namespace {

using vantri::bench::say;

std::string g_mode;
GtkWidget* g_window = nullptr;
// Set by the first finished load, so the ready line and whatever follows it happen once per
// process.
bool g_loaded = false;

// The answer goes out before the handler returns, and TRUE tells WebKit the message has been dealt
// with. The reply is a string holding JSON, which the page has to parse.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                          R"({"ok":{"name":"bench.bin","size":1048576}})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Runs body as the body of an async JavaScript function, so a value comes back only through an
// explicit return. The callback travels through the gpointer argument, so it must be a plain
// function or a lambda without captures.
void evaluate(WebKitWebView* view, const std::string& body,
              void (*then)(WebKitWebView*, const char*)) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto then = reinterpret_cast<void (*)(WebKitWebView*, const char*)>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A script that fails hands its error message to the callback in place of a result. The
        // text is freed once the callback returns, so it must be copied to be kept.
        gchar* text = value ? jsc_value_to_string(value) : g_strdup(error ? error->message : "?");
        then(WEBKIT_WEB_VIEW(source), text);
        g_free(text);
        if (value) g_object_unref(value);
        g_clear_error(&error);
      },
      reinterpret_cast<gpointer>(then));
}

// Input or a hangup on stdin ends a startup run: destroying the window fires its destroy handler,
// which leaves the main loop.
gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  if (g_window) gtk_widget_destroy(g_window);
  return G_SOURCE_REMOVE;
}

void on_ready(WebKitWebView* view, const char*) {
  say("ready " + std::to_string(vantri::bench::monotonic_ns()));
  if (g_mode == "roundtrip") {
    const std::string call =
        "window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ secret: 'x', cmd: "
        "'get_file_info', args: { path: '/tmp/bench.bin' } })).then((t) => JSON.parse(t).ok)";
    evaluate(view, vantri::bench::round_trip_script(call, 10000),
             [](WebKitWebView*, const char* r) {
               say(std::string("roundtrip ") + r);
               if (g_window) gtk_widget_destroy(g_window);
             });
  } else {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    // The watch holds its own reference, so the channel lives on until on_stdin removes the
    // source.
    g_io_channel_unref(in);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_loaded) return;
  g_loaded = true;
  // Ready is reported from the script's callback, so the time includes one answer from the page,
  // not just the load.
  evaluate(view, "return document.readyState;", on_ready);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before gtk_init, which may remove arguments it recognises from argv.
  g_mode = argc > 1 ? argv[1] : "startup";
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail, the registered name and messageHandlers.bench in the script must all match.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(g_window), view);
  // Clearing g_window keeps later callbacks from destroying it twice. The unary plus turns the
  // lambda into the function pointer G_CALLBACK can cast.
  g_signal_connect(g_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title></title></head><body></body></html>",
                            nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
