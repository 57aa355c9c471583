/*
 * Sends one notification event to the cloud push API through the shared client. Both a failed
 * request and a refused push are turned into errors.
 */
#include "notify/cloud.h"

#include "api/notify.h"

namespace tovik::notify {

Result<void> CloudNotifier::Notify(const api::Context& ctx, const Event& event) const {
  // Checked on every call, because the constructor accepts a null client.
  if (client_ == nullptr) return Error("API client not configured");
  const api::PushNotifyRequest request{
      .type = event.type,
      .tool = event.tool,
      .event = event.event,
      .title = event.title,
      .message = event.message,
      .request_id = event.request_id,
  };
  // A notify API wrapper is made afresh for each push around the same client.
  const Result<api::PushNotifyResponse> response = api::NewNotifyAPI(client_).Push(ctx, request);
  if (!response) return Wrap(response.error(), "cloud push failed");
  // The request got through, but the cloud reported that the push did not succeed.
  if (!response->success) return Errorf("cloud push returned failure: {}", response->message);
  return Ok();
}

CloudNotifier NewCloudNotifier(std::shared_ptr<api::Client> client, config::Config config) {
  return CloudNotifier(std::move(client), std::move(config));
}

}  // namespace tovik::notify
