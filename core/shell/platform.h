// The platform operations the page may call, as the window shell's backend provides them. Every
// method runs on the main thread; `done` may be called later (a dialog answers when the user
// does) but always on the main thread and exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri::shell {

using Done = std::move_only_function<void(Result<nlohmann::json>)>;

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

enum class MessageKind { info, warning, error };

// A desktop notification: `id` names it (one with the id of an earlier one replaces that one),
// `tab` is handed back to the page when the user clicks it.
struct DesktopNotification {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> tab;
};

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::string ok_label;
  std::string cancel_label;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Answers the chosen path (a string), the chosen paths (an array, when `multiple`), or null
  // when the user cancels.
  virtual void choose_open(const OpenDialogOptions& options, Done done) = 0;
  // Answers the chosen path or null.
  virtual void choose_save(const SaveDialogOptions& options, Done done) = 0;
  // Answers true when the user pressed the OK button, false otherwise.
  virtual void show_message(const MessageOptions& options, Done done) = 0;
  // Opens an already checked URL with the system's default handler.
  virtual void open_url(const std::string& url, Done done) = 0;

  // A read-only window query by its operation name ("window.title", "window.inner_size", ...);
  // nullopt when the backend does not know the query.
  virtual std::optional<nlohmann::json> window_query(std::string_view operation) = 0;
  // The page asked to close (the close proceeds without another close request) or destroy.
  virtual void close_window() = 0;
  virtual void destroy_window() = 0;
  virtual void toggle_maximize() = 0;
  // Lets the user move the window with the pointer button that is held down right now (the page
  // asks from its drag area's mouse-down). Does nothing when no button is held any more.
  virtual void start_dragging() = 0;

  // Shows `notification` through the desktop's notification service unless the window has the
  // focus (the page's own notices are in view then); answers whether it was sent. Clicking it
  // presents the window and sends the page `notification-activated`.
  virtual bool send_notification(const DesktopNotification& notification) = 0;

  // Whether the page has at least one listener for `event`.
  virtual void set_listened(std::string_view event, bool listened) = 0;

  // Automation mode only: the URLs open_url was asked to open (none are launched then), the
  // downloads the web view started by itself and the shell cancelled, and a close request
  // exactly as the title bar's close button makes it.
  virtual nlohmann::json opened_urls() const = 0;
  virtual nlohmann::json refused_downloads() const = 0;
  virtual void request_close() = 0;
};

}  // namespace vantri::shell
