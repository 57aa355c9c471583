#pragma once

#include <string>

#include "base/error.h"

namespace tovik::auth {

// True when `xdg-open` is on PATH and DISPLAY or WAYLAND_DISPLAY is set and non-empty.
bool CanOpenBrowser();

// Starts `xdg-open <url>` detached and does not wait for it. Only http and
// https URLs are handed over, so no outside answer becomes an option or
// another kind of link. Fails with "打开浏览器失败: ..." when the URL is
// refused or the program cannot be started.
Result<void> OpenBrowser(const std::string& url);

// false without a graphical desktop (no error); otherwise OpenBrowser's
// outcome: true when started, its error when not.
Result<bool> OpenBrowserWithFallback(const std::string& url);

// True for an http:// or https:// URL with a host and no white space or
// control characters.
bool IsWebURL(const std::string& url);

}  // namespace tovik::auth
