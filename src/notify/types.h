#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tovik::notify {

// The kind every notification of this program carries.
inline constexpr const char* kCodeNotifyType = "code_notify";

// One notification as the notifiers receive it.
struct Event {
  std::string type;   // always kCodeNotifyType
  std::string tool;   // "claude", "codex", "gemini", or "tovik" for a test
  std::string event;  // the event name from the hook command line ("stop", "test", ...)
  std::string title;
  std::string message;
  std::string request_id;  // optional identifier for the cloud
  bool operator==(const Event&) const = default;
};

// An event of type "code_notify" without a request id.
Event NewEvent(std::string tool, std::string event, std::string title, std::string message);

// Presentation settings for a platform notifier; empty texts and a timeout
// of 0 or less mean "not given".
struct NotifyOptions {
  std::string sound;  // read by no notifier
  std::string urgency;
  std::string app_name;
  std::string icon_path;
  int timeout = 0;  // milliseconds
  std::string category;
};

// A desktop notifier of one platform.
class PlatformNotifier {
 public:
  virtual ~PlatformNotifier() = default;
  virtual std::string Name() const = 0;
  // Shows one notification; fails with the program's error and its standard error.
  virtual Result<void> Notify(const std::string& title, const std::string& message,
                              const std::optional<NotifyOptions>& options) = 0;
  // Plays a sound file ("" for the platform's default sound).
  virtual Result<void> PlaySound(const std::string& path) = 0;
};

}  // namespace tovik::notify
