/*
 * Runs the browser login against AuthAPI. StartWithProvider asks the cloud for a login id and link
 * under one deadline. WaitForLogin prints the link, tries a browser through the option hooks, and
 * polls until a token arrives or the context ends. RefreshToken exchanges a refresh token and
 * works out the new expiry instants.
 */
#include "auth/oauth.h"

#include <fmt/format.h>

#include <iostream>
#include <ostream>

#include "auth/browser.h"

namespace tovik::auth {
namespace {

constexpr const char* kRule = "========================================";

}  // namespace

Time parseExpiry(const std::string& text, int64_t seconds, int default_days) {
  if (!text.empty()) {
    // Text that does not parse falls through to the seconds rule rather than failing.
    if (auto parsed = ParseRFC3339(text)) return *parsed;
  }
  if (seconds > 0) return Now().Add(std::chrono::seconds(seconds));
  return Now().Add(std::chrono::hours(24) * default_days);
}

std::string formatDuration(Duration d) {
  if (d < Duration::zero()) return "已过期";
  // The cast truncates: 59 seconds is 0 minutes and prints "不到 1 分钟". 61 minutes prints "1 小时 1
  // 分钟", and 120 prints "2 小时".
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes == 0) return "不到 1 分钟";
  if (minutes < 60) return fmt::format("{} 分钟", minutes);
  if (minutes % 60 == 0) return fmt::format("{} 小时", minutes / 60);
  return fmt::format("{} 小时 {} 分钟", minutes / 60, minutes % 60);
}

OAuthFlow::OAuthFlow(std::shared_ptr<api::Client> client, FlowOptions options)
    : client_(client), auth_api_(std::move(client)), options_(std::move(options)) {
  if (!options_.wait) options_.wait = [](const api::Context& ctx, Duration d) { return ctx.Sleep(d); };
  if (!options_.can_open_browser) options_.can_open_browser = CanOpenBrowser;
  if (!options_.open_browser) options_.open_browser = OpenBrowser;
}

std::ostream& OAuthFlow::out() const { return options_.out != nullptr ? *options_.out : std::cout; }

Result<LoginResult> OAuthFlow::Start(const api::Context& ctx) const { return StartWithProvider(ctx, ""); }

Result<LoginResult> OAuthFlow::StartWithProvider(const api::Context& ctx, const std::string& provider) const {
  // One deadline covers both the start request and all polling.
  api::Context limited = ctx.WithTimeout(options_.timeout);
  auto start = auth_api_.LoginStart(limited, api::LoginStartRequest{.provider = provider});
  if (!start) return Wrap(start.error(), "启动登录失败");
  return WaitForLogin(limited, *start);
}

Result<LoginResult> OAuthFlow::WaitForLogin(const api::Context& ctx, const api::LoginStartResponse& start) const {
  Time began = Now();
  Time link_expiry = began.Add(std::chrono::seconds(start.expires_in));
  std::ostream& o = out();
  o << "\n" << kRule << "\n";
  o << "           请在浏览器中完成登录\n";
  o << kRule << "\n\n";
  o << "打开下方链接，使用 GitHub、Gitee 或 Google 登录以授权本机 tovik。\n";
  o << "无需输入任何终端验证码。\n\n";
  o << start.verification_url << "\n\n";
  o << fmt::format("此授权链接将在 {} 后过期\n", formatDuration(link_expiry.Sub(Now()))) << "\n";
  if (!options_.can_open_browser()) {
    o << "提示: 未检测到图形界面，请手动复制上面的链接到浏览器打开\n";
  } else if (auto opened = options_.open_browser(start.verification_url); !opened) {
    o << "提示: 无法自动打开浏览器，请手动复制上面的链接\n";
  } else {
    o << "已自动在浏览器中打开验证页面\n";
  }
  o << "\n等待登录验证...\n";
  o.flush();

  // An interval of 5 gives 5 seconds with the default unit; 0 or less falls back to poll_delay, 2
  // seconds by default.
  Duration interval = start.interval > 0 ? options_.interval_unit * start.interval : options_.poll_delay;
  while (true) {
    // Waiting comes before each poll. Done is checked too, so an ended context stops the loop even
    // when wait reported true.
    if (!options_.wait(ctx, interval) || ctx.Done()) return Error("登录超时");
    auto poll = auth_api_.LoginPoll(ctx, start.login_id);
    if (!poll) {
      o << fmt::format("轮询出错: {}，继续等待...\n", poll.error().message());
      o.flush();
      continue;
    }
    // From 5 seconds, two slow-downs make it 7 then 9.
    if (poll->code == "SLOW_DOWN") {
      // The cloud asks for fewer polls; slow-downs add up.
      interval += options_.interval_unit * 2;
      continue;
    }
    // A token decides success whatever status or code came with it. Access tokens default to 10
    // days and refresh tokens to 30 when the answer gives neither instant nor lifetime.
    if (!poll->access_token.empty()) {
      o << "\n\n登录成功!\n\n";
      o.flush();
      return LoginResult{
          .token = poll->access_token,
          .refresh_token = poll->refresh_token,
          .expires_at = parseExpiry(poll->expires_at, poll->expires_in, 10),
          .refresh_expires_at = parseExpiry(poll->refresh_expires_at, poll->refresh_expires_in, 30),
          .user = poll->user,
      };
    }
    // Anything else keeps polling: pending prints a dot, another code is printed, and an empty
    // code prints nothing.
    if (poll->status == "pending" || poll->code == "LOGIN_PENDING") {
      o << ".";
    } else if (!poll->code.empty()) {
      o << fmt::format("状态: {}\n", poll->code);
    }
    o.flush();
  }
}

Result<LoginResult> OAuthFlow::RefreshToken(const api::Context& ctx, const std::string& refresh_token) const {
  auto refreshed = auth_api_.RefreshToken(ctx, refresh_token);
  if (!refreshed) return Wrap(refreshed.error(), "刷新 token 失败");
  LoginResult result;
  result.token = refreshed->token;
  result.refresh_token = refreshed->refresh_token;
  // The lifetime in seconds decides; an answer that gives only the instant
  // must not make a fresh token look expired.
  if (refreshed->expires_in > 0) {
    result.expires_at = Now().Add(std::chrono::seconds(refreshed->expires_in));
  } else if (auto at = ParseRFC3339(refreshed->expires_at); !refreshed->expires_at.empty() && at) {
    result.expires_at = *at;
  } else {
    // Without a usable lifetime or instant, the token is marked as expiring now.
    result.expires_at = Now();
  }
  result.refresh_expires_at = parseExpiry(refreshed->refresh_expires_at, refreshed->refresh_expires_in, 30);
  return result;
}

std::shared_ptr<OAuthFlow> NewOAuthFlow(std::shared_ptr<api::Client> client, FlowOptions options) {
  return std::make_shared<OAuthFlow>(std::move(client), std::move(options));
}

}  // namespace tovik::auth
