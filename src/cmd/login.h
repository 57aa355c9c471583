#pragma once

#include <string>

#include "api/client.h"
#include "auth/oauth.h"
#include "base/error.h"
#include "cmd/command.h"

namespace tovik::cmd {

// How the login reaches the cloud. Commands use the defaults; tests point
// `origin` at a fake cloud and shorten the waits.
struct LoginDeps {
  std::string origin = api::DefaultBaseURL();
  api::RetryPolicy retry;
  auth::FlowOptions flow;  // its `out` is set to the command's output
};

// `tovik login`: the browser login, the tokens and account stored in
// ~/.marlu/config.json, then the QR-code page for the phone app. Does nothing
// when a token is already stored. Fails with "加载配置失败: ...",
// "创建配置目录失败: ...", "登录失败: ..." or "保存配置失败: ...".
Result<void> runLogin(const Streams& streams, const LoginDeps& deps = {});

// The phone app's sign-in page for `token` on the cloud at `origin`; the
// token is percent-encoded.
std::string QRLoginURL(const std::string& origin, const std::string& token);

}  // namespace tovik::cmd
