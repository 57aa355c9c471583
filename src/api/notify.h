#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tovik::api {

// A push to the phone (snake_case on the wire; request_id left out when empty).
struct PushNotifyRequest {
  std::string type = "code_notify";
  std::string tool;
  std::string event;
  std::string title;
  std::string message;
  std::string request_id;
};

struct PushNotifyResponse {
  bool success = false;
  std::string event_id;  // eventId
  bool delivered = false;
  int64_t timestamp = 0;
  std::string message;
};

// Pushes events to the phone through the cloud.
class NotifyAPI {
 public:
  explicit NotifyAPI(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  // POST /api/notify/push. The decoded answer is returned even when its
  // `success` is false. Errors: "推送通知失败: ...", the API error,
  // "解析推送响应失败: ...".
  Result<PushNotifyResponse> Push(const Context& ctx, const PushNotifyRequest& request) const;

 private:
  std::shared_ptr<Client> client_;
};

NotifyAPI NewNotifyAPI(std::shared_ptr<Client> client);

OrderedJson ToJson(const PushNotifyRequest& request);
Result<PushNotifyResponse> PushNotifyResponseFromJson(const Json& json);

}  // namespace tovik::api
