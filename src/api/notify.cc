/*
 * Sends phone pushes through the cloud client: the request goes out as snake_case JSON, and the
 * answer is decoded from camelCase keys into PushNotifyResponse.
 */
#include "api/notify.h"

#include "api/wire.h"

namespace tovik::api {

using internal::ReadField;

OrderedJson ToJson(const PushNotifyRequest& request) {
  // The five core fields are always sent, even when empty; only request_id is dropped when empty.
  OrderedJson json{{"type", request.type},
                   {"tool", request.tool},
                   {"event", request.event},
                   {"title", request.title},
                   {"message", request.message}};
  if (!request.request_id.empty()) json["request_id"] = request.request_id;
  return json;
}

Result<PushNotifyResponse> PushNotifyResponseFromJson(const Json& json) {
  PushNotifyResponse out;
  // Every ReadField runs before any result is checked, so the first failure in key order is the
  // one returned.
  for (auto r : {ReadField(json, "success", out.success), ReadField(json, "eventId", out.event_id),
                 ReadField(json, "delivered", out.delivered), ReadField(json, "timestamp", out.timestamp),
                 ReadField(json, "message", out.message)}) {
    if (!r) return r.error();
  }
  return out;
}

Result<PushNotifyResponse> NotifyAPI::Push(const Context& ctx, const PushNotifyRequest& request) const {
  auto response = client_->Post(ctx, "/api/notify/push", ToJson(request));
  if (!response) return Wrap(response.error(), "推送通知失败");
  // A status of 400 or above becomes the API error before the body is parsed.
  if (response->status >= 400) return internal::FailureFrom(*response);
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析推送响应失败");
  auto out = PushNotifyResponseFromJson(*json);
  if (!out) return Wrap(out.error(), "解析推送响应失败");
  return out;
}

NotifyAPI NewNotifyAPI(std::shared_ptr<Client> client) { return NotifyAPI(std::move(client)); }

}  // namespace tovik::api
