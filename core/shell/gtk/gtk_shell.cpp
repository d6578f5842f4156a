// The GTK 3 + WebKitGTK backend of the window shell: the application object, the one window with
// its web view, the application scheme serving the embedded document, the bridge transport
// (script messages with replies one way, async function calls with a GVariant the other), the
// platform operations, automation under a test driver, and a shutdown that lets the web view's
// storage reach the disk. The remembered window, dropped files and desktop notifications are
// pieces of their own (window_memory.h, file_drop.h, notifier.h).
//
// Threading: every GTK, WebKit and JavaScriptCore object is touched on the main thread only.
// Replies and events from runtime threads carry plain strings and hop over with
// g_main_context_invoke.
#include <dirent.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/host/os/text.h"
#include "core/shell/gtk/app_icon.h"
#include "core/shell/gtk/file_drop.h"
#include "core/shell/gtk/notifier.h"
#include "core/shell/gtk/window_memory.h"
#include "core/shell/url_policy.h"
#include "core/shell/window_shell.h"

namespace vantri::shell {

namespace {

constexpr const char* kHandlerName = "vantri";

// Runs `fn` on the main thread (at once when already there).
template <class Fn>
void on_main_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<Fn*>(p); });
}

// A script message's reply, kept until the core answers. Owned by the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    delete this;
  }
};

// The process ids whose parent is this process: the web view's helper processes.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *end != '\0') continue;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command name, which is in parentheses and may itself contain blanks.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z') children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

class GtkShell final : public WindowShell, public Platform, public PageProbe {
 public:
  explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}
  ~GtkShell() override { release_webkit(); }

  Platform& platform() override { return *this; }
  int run(BridgeHandler handler) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // Platform
  void choose_open(const OpenDialogOptions& options, Done done) override;
  void choose_save(const SaveDialogOptions& options, Done done) override;
  void show_message(const MessageOptions& options, Done done) override;
  void open_url(const std::string& url, Done done) override;
  std::optional<nlohmann::json> window_query(std::string_view operation) override;
  void close_window() override;
  void destroy_window() override;
  void toggle_maximize() override;
  void start_dragging() override;
  bool send_notification(const DesktopNotification& notification) override;
  void set_listened(std::string_view event, bool listened) override;
  nlohmann::json opened_urls() const override { return opened_urls_; }
  nlohmann::json refused_downloads() const override { return refused_downloads_; }
  void request_close() override {
    if (window_) gtk_window_close(window_);
  }

  // PageProbe
  void evaluate(std::string_view function_body,
                std::move_only_function<void(Result<std::string>)> done) override;
  void quit() override { destroy_window(); }

 private:
  void build_web_context();
  void build_window();
  void release_webkit();
  void wait_for_helpers();
  void deliver(const std::string& event, const std::string& payload);
  void deliver_json(const std::string& event, const nlohmann::ordered_json& payload) {
    deliver(event, os::json_text(payload));
  }
  bool page_is_ours() const;
  // Brings the window to the front as the user's own request would (a notification's click).
  void present();
  void notification_clicked(std::optional<std::string> tab);

  static void on_activate(GtkApplication* app, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
  static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_active_changed(GObject* window, GParamSpec* property, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);

  ShellOptions options_;
  BridgeHandler handler_;
  GtkApplication* app_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool page_may_close_ = false;    // the page itself asked to close
  bool close_listened_ = false;    // the page listens for the window's close request
  bool page_loaded_once_ = false;
  bool automation_view_taken_ = false;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> refused_downloads_;  // automation mode only
  // Messages at least this long are decoded on `decoder_` (see on_script_message).
  static constexpr std::size_t kDecodeApartBytes = 64 * 1024;
  // Long calls the page posts in parts, until their last part.
  MessageParts message_parts_;
  // The pointer button held down on the web view right now, as the press reported it: a move
  // drag of the window starts from it.
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };
  std::optional<Press> press_;
  std::unique_ptr<WindowMemory> memory_;
  std::unique_ptr<FileDrop> drop_;
  std::unique_ptr<Notifier> notifier_;
  // Last, so that it is joined first when the shell goes, while everything else still exists.
  asio::thread_pool decoder_{1};
};

Result<std::string> make_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Cannot create {}: {}", dir.string(), ec.message()));
  return dir.string();
}

int GtkShell::run(BridgeHandler handler) {
  handler_ = std::move(handler);
  g_set_prgname(options_.identity.app_id.c_str());
  g_set_application_name(options_.identity.product_name.c_str());

  // One instance per user session keeps one writer on the data directory; a second launch
  // presents the running window. A test driver runs private instances side by side.
  GApplicationFlags flags =
      options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  app_ = gtk_application_new(options_.identity.app_id.c_str(), flags);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  notifier_ = std::make_unique<Notifier>(
      G_APPLICATION(app_), options_.identity.app_id,
      [this](std::optional<std::string> tab) { notification_clicked(std::move(tab)); });
  // Interrupt and terminate end the application as destroying its window does, so pending web
  // storage is still written out.
  auto on_signal = +[](gpointer self) -> gboolean {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) {
      shell->destroy_window();
    } else {
      g_application_quit(G_APPLICATION(shell->app_));
    }
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
  // GApplication would parse our own arguments (--automation) as its options; it gets none.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_source_remove(sigint);
  g_source_remove(sigterm);

  release_webkit();
  wait_for_helpers();
  g_clear_object(&app_);
  return status;
}

void GtkShell::on_activate(GtkApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_) {
    gtk_window_present(shell->window_);
    return;
  }
  shell->build_web_context();
  shell->build_window();
}

void GtkShell::build_web_context() {
  const auto& dir = options_.data_dir;
  auto data = make_dir(dir / "webview" / "data");
  auto cache = make_dir(dir / "webview" / "cache");
  // The web view's storage lives with the application's data; if those folders cannot be
  // created, WebKit falls back to its default ones.
  data_manager_ = webkit_website_data_manager_new(
      "base-data-directory", data ? data->c_str() : nullptr, "base-cache-directory",
      cache ? cache->c_str() : nullptr, nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_set_automation_allowed(context_, options_.automation);
  if (options_.automation) {
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Only pages of the application's own scheme may show its documents. (Registering the scheme
  // as "local" would do the same but also blocks the page's own script and style sheet.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());

  content_ = webkit_user_content_manager_new();
  const std::string script =
      bridge_script(options_.bridge_config, options_.bridge_secret, kHandlerName);
  const std::string allow = fmt::format("{}/*", kAppOrigin);
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content_, "script-message-with-reply-received::vantri",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
}

void GtkShell::build_window() {
  const WindowConfig& w = options_.window;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  drop_ = std::make_unique<FileDrop>(
      view_, [this](std::string_view event, const nlohmann::ordered_json& payload) {
        deliver_json(std::string(event), payload);
      });

  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  GList* icons = make_app_icons();
  gtk_window_set_icon_list(window_, icons);
  g_list_free_full(icons, g_object_unref);
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_decorated(window_, w.decorated);
  gtk_window_set_keep_above(window_, w.always_on_top);
  gtk_window_set_position(window_, w.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // The minimum is the web view's own: the inner size never drops below it.
  gtk_widget_set_size_request(GTK_WIDGET(view_), w.min_width, w.min_height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  // Size, position and maximised state as the window last had them, or as configured.
  memory_ = std::make_unique<WindowMemory>(window_state_file(options_.data_dir));
  memory_->restore(window_, w);

  webkit_web_view_load_uri(view_, std::string(kStartPage).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (w.fullscreen) gtk_window_fullscreen(window_);
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::release_webkit() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_) {
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
  }
  g_clear_object(&content_);
  g_clear_object(&context_);
  g_clear_object(&data_manager_);
}

// Web storage is written by the web view's helper processes, a short while after each change.
// Dropping the web context closes their session, which writes out whatever is pending; the
// helpers then end. The process stays until they have, so nothing the page stored is lost, but
// never longer than a few seconds.
void GtkShell::wait_for_helpers() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!child_processes().empty() && Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse r =
      is_app_uri(uri ? uri : "")
          ? serve_asset(shell->options_.assets, path ? path : "")
          : AssetResponse{404, "text/plain", "text/plain; charset=utf-8", "Not found"};
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.mime_type.c_str());
  // The content type must also be a header, or fetch() and module loading never see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(r.body.size()).c_str());
  const std::string& policy = shell->options_.content_security_policy;
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool GtkShell::page_is_ours() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_app_uri(uri);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (!jsc_value_is_string(value) || !shell->page_is_ours()) {
    pending->answer(encode_reply(
        fail("Not allowed: the bridge accepts calls only from the application's page")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (MessageParts::is_part(message)) {
    auto whole = shell->message_parts_.add(message);
    if (!whole || !*whole) {
      pending->answer(encode_reply(whole ? Result<nlohmann::json>(nullptr)
                                         : Result<nlohmann::json>(fail(whole.error()))));
      return TRUE;
    }
    message = std::move(**whole);
  }
  // Runs on the main thread: routing may reach the window and its dialogs.
  auto dispatch = [shell, pending](Result<BridgeCall> call) {
    if (!call) {
      pending->answer(encode_reply(fail(call.error())));
      return;
    }
    // From here on only strings travel: the answer may come from any runtime thread.
    shell->handler_(call->name, std::move(call->args), [pending](CommandResult result) {
      on_main_thread([pending, text = encode_reply(result)] { pending->answer(text); });
    });
  };
  if (message.size() < kDecodeApartBytes) {
    dispatch(decode_call(message, shell->options_.bridge_secret));
    return TRUE;
  }
  // A long message (a save of a long transfer list runs to tens of megabytes) is parsed on the
  // decoder's thread, so that the main loop keeps drawing the window meanwhile.
  asio::post(shell->decoder_, [shell, dispatch, message = std::move(message)] {
    auto call = decode_call(message, shell->options_.bridge_secret);
    on_main_thread([dispatch, call = std::move(call)]() mutable { dispatch(std::move(call)); });
  });
  return TRUE;
}

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  on_main_thread(
      [this, event = std::string(event), text = os::json_text(payload)] { deliver(event, text); });
}

void GtkShell::deliver(const std::string& event, const std::string& payload) {
  if (!page_is_ours()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  const std::string_view body = event_delivery_script();
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->page_may_close_ || !shell->close_listened_ || !shell->page_is_ours()) return FALSE;
  // The page decides: it closes or destroys the window itself when it is ready.
  shell->deliver("window-close-requested", "null");
  return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkShell*>(self)->destroy_window();
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has exactly one window: requests for new ones go nowhere. Links that
      // should leave the application are handed to the system by the page's link handler.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The window stays the application: a link, a script, a form, a redirect or the driver
      // never replaces its document with another origin's.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string target = uri ? uri : "";
      const NavigationVerdict verdict = navigation_verdict(target);
      if (verdict == NavigationVerdict::load) return FALSE;
      webkit_policy_decision_ignore(decision);
      if (verdict == NavigationVerdict::open_externally) {
        shell->open_url(target, [](Result<nlohmann::json>) {});
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response the view cannot show would become a download; the web view starts none.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // Files reach the disk only through the core's own download commands, never through the web
  // view (a download attribute, a blob link, a response it cannot show).
  auto* shell = static_cast<GtkShell*>(self);
  webkit_download_cancel(download);
  if (shell->options_.automation) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    shell->refused_downloads_.push_back(uri ? uri : "");
  }
}

gboolean GtkShell::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    shell->press_ = Press{event->button, event->x_root, event->y_root, event->time};
  } else if (event->type == GDK_BUTTON_RELEASE && shell->press_ &&
             shell->press_->button == event->button) {
    shell->press_.reset();
  }
  return FALSE;  // the page sees every press and release as before
}

void GtkShell::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->window_) return;
  shell->deliver_json(
      "window-focus-changed",
      nlohmann::ordered_json{{"focused", bool(gtk_window_is_active(shell->window_))}});
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // A new document starts without listeners; the old page's must not hold the close back.
  if (event == WEBKIT_LOAD_COMMITTED) shell->close_listened_ = false;
  if (event != WEBKIT_LOAD_FINISHED || shell->page_loaded_once_) return;
  shell->page_loaded_once_ = true;
  if (shell->options_.on_page_loaded) shell->options_.on_page_loaded(*shell);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // A driver accepts the session only when this name equals the browserName it asked for.
  webkit_application_info_set_name(info, shell->options_.identity.product_name.c_str());
  unsigned v[3] = {0, 0, 0};
  std::sscanf(shell->options_.identity.version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The driver drives the one window there is; it gets no second one.
  if (shell->automation_view_taken_ || !shell->view_) return nullptr;
  shell->automation_view_taken_ = true;
  return shell->view_;
}

// ---- platform operations ----

struct ChooserDone {
  Done done;
  bool multiple;
};

void chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* ctx = static_cast<ChooserDone*>(data);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
    }
    g_slist_free_full(files, g_free);
    if (ctx->multiple) {
      result = std::move(paths);
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  Done done = std::move(ctx->done);
  delete ctx;
  g_object_unref(dialog);
  done(std::move(result));
}

void GtkShell::choose_open(const OpenDialogOptions& o, Done done) {
  if (!window_) return done(fail("The window is gone"));
  const auto action =
      o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = o.title.value_or(o.directory ? "Choose a folder" : "Choose files");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), window_, action, o.directory ? "_Select" : "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), o.multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(chooser_response),
                   (new ChooserDone{std::move(done), o.multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::choose_save(const SaveDialogOptions& o, Done done) {
  if (!window_) return done(fail("The window is gone"));
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(o.title.value_or("Save as").c_str(), window_,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (o.default_path) {
    std::filesystem::path p(*o.default_path);
    if (p.has_parent_path()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p.filename().c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(chooser_response),
                   (new ChooserDone{std::move(done), false}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::show_message(const MessageOptions& o, Done done) {
  if (!window_) return done(fail("The window is gone"));
  const GtkMessageType type = o.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : o.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
  // The title is the question in bold, the message explains it below.
  const bool titled = !o.title.empty();
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", titled ? o.title.c_str() : o.message.c_str());
  if (titled) {
    gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", o.message.c_str());
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.c_str(), GTK_RESPONSE_OK);
  // Answered from the response signal; the main loop keeps running meanwhile.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* done = static_cast<Done*>(p);
                     Done answer = std::move(*done);
                     delete done;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     answer(response == GTK_RESPONSE_OK);
                   }),
                   new Done(std::move(done)));
  gtk_widget_show(dialog);
}

void GtkShell::open_url(const std::string& url, Done done) {
  if (options_.automation) {
    // Under a test driver nothing is launched; the driver reads what would have been opened.
    opened_urls_.push_back(url);
    return done(nullptr);
  }
  struct Launch {
    Done done;
    std::string url;
  };
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer p) {
        auto* launch = static_cast<Launch*>(p);
        GError* error = nullptr;
        Result<nlohmann::json> answer = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          answer = fail(fmt::format("Failed to open {}: {}", launch->url,
                                    error ? error->message : "unknown error"));
          g_clear_error(&error);
        }
        Done done = std::move(launch->done);
        delete launch;
        done(std::move(answer));
      },
      new Launch{std::move(done), url});
}

std::optional<nlohmann::json> GtkShell::window_query(std::string_view op) {
  if (!window_) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  auto size = [](int w, int h) { return nlohmann::json{{"width", w}, {"height", h}}; };
  auto position = [](int x, int y) { return nlohmann::json{{"x", x}, {"y", y}}; };

  if (op == "window.title") {
    const char* title = gtk_window_get_title(window_);
    return std::string(title ? title : "");
  }
  if (op == "window.inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return size(a.width, a.height);
  }
  if (op == "window.outer_size" || op == "window.outer_position") {
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    return op == "window.outer_size" ? size(frame.width, frame.height) : position(frame.x, frame.y);
  }
  if (op == "window.inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return position(x, y);
  }
  if (op == "window.scale_factor") return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (op == "window.theme") {
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                 "gtk-theme-name", &theme, nullptr);
    if (theme && g_str_has_suffix(theme, "-dark")) dark = TRUE;
    g_free(theme);
    return std::string(dark ? "dark" : "light");
  }
  if (op == "window.is_visible") return bool(gtk_widget_get_visible(GTK_WIDGET(window_)));
  if (op == "window.is_focused") return bool(gtk_window_is_active(window_));
  if (op == "window.is_enabled") return bool(gtk_widget_get_sensitive(GTK_WIDGET(window_)));
  if (op == "window.is_fullscreen") return bool(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (op == "window.is_maximized") return bool(state & GDK_WINDOW_STATE_MAXIMIZED);
  if (op == "window.is_minimized") return bool(state & GDK_WINDOW_STATE_ICONIFIED);
  if (op == "window.is_always_on_top") return bool(state & GDK_WINDOW_STATE_ABOVE);
  if (op == "window.is_decorated") return bool(gtk_window_get_decorated(window_));
  if (op == "window.is_resizable" || op == "window.is_maximizable") {
    return bool(gtk_window_get_resizable(window_));
  }
  if (op == "window.is_minimizable") return true;
  if (op == "window.is_closable") return bool(gtk_window_get_deletable(window_));
  return std::nullopt;
}

void GtkShell::close_window() {
  if (!window_) return;
  page_may_close_ = true;
  gtk_window_close(window_);
}

void GtkShell::destroy_window() {
  if (!window_) return;
  if (memory_) memory_->flush();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

bool GtkShell::send_notification(const DesktopNotification& notification) {
  // While the window has the focus the page's own notices are in view.
  if (!window_ || gtk_window_is_active(window_) || !notifier_) return false;
  notifier_->send(notification);
  return true;
}

void GtkShell::present() {
  if (!window_) return;
  // A window manager lets an application raise itself only with a recent user time; the click
  // on the notification was one, but its time does not travel with it.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
}

void GtkShell::notification_clicked(std::optional<std::string> tab) {
  if (!window_) return;
  present();
  deliver_json("notification-activated",
               nlohmann::ordered_json{{"tab", tab ? nlohmann::ordered_json(*tab) : nullptr}});
}

void GtkShell::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void GtkShell::start_dragging() {
  // The page asks after its mouse-down travelled over the bridge; by then the button may be up
  // again (a plain click), and then there is nothing to drag.
  if (!window_ || !press_) return;
  const Press press = *press_;
  press_.reset();
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
}

void GtkShell::set_listened(std::string_view event, bool listened) {
  if (event == "window-close-requested") close_listened_ = listened;
}

void GtkShell::evaluate(std::string_view function_body,
                        std::move_only_function<void(Result<std::string>)> done) {
  using DoneFn = std::move_only_function<void(Result<std::string>)>;
  if (!view_) return done(fail("The window is gone"));
  webkit_web_view_call_async_javascript_function(
      view_, function_body.data(), static_cast<gssize>(function_body.size()), nullptr, nullptr,
      nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* fn = static_cast<DoneFn*>(p);
        DoneFn done = std::move(*fn);
        delete fn;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "evaluation failed";
          g_clear_error(&error);
          return done(fail(std::move(message)));
        }
        gchar* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        done(std::move(text));
      },
      new DoneFn(std::move(done)));
}

}  // namespace

Result<std::unique_ptr<WindowShell>> make_window_shell(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("Cannot open the display: the window cannot be created");
  }
  return std::unique_ptr<WindowShell>(new GtkShell(std::move(options)));
}

}  // namespace vantri::shell
