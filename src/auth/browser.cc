/*
 * Decides whether a browser can be opened and opens http or https links with xdg-open, refusing
 * any other text first.
 */
#include "auth/browser.h"

#include <cstdlib>

#include "base/strings.h"
#include "platform/exec.h"

namespace tovik::auth {
namespace {

bool NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool IsWebURL(const std::string& url) {
  std::string lower = ToLower(url);
  size_t rest = 0;
  if (lower.rfind("http://", 0) == 0) {
    rest = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    rest = 8;
  } else {
    return false;
  }
  if (rest >= url.size() || url[rest] == '/') return false;
  for (unsigned char c : url) {
    // Bytes from 0x80 up are allowed because c is unsigned; space, controls and DEL are refused.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool CanOpenBrowser() {
  if (!platform::CommandExists("xdg-open")) return false;
  return NonEmptyEnv("DISPLAY") || NonEmptyEnv("WAYLAND_DISPLAY");
}

Result<void> OpenBrowser(const std::string& url) {
  if (!IsWebURL(url)) return Wrap(Error("不是网页链接"), "打开浏览器失败");
  auto started = platform::StartDetached("xdg-open", {url});
  if (!started) return Wrap(started.error(), "打开浏览器失败");
  return Ok();
}

Result<bool> OpenBrowserWithFallback(const std::string& url) {
  if (!CanOpenBrowser()) return false;
  auto opened = OpenBrowser(url);
  if (!opened) return opened.error();
  return true;
}

}  // namespace tovik::auth
