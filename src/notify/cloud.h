#pragma once

#include <memory>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "config/config.h"
#include "notify/types.h"

namespace tovik::notify {

// Pushes notifications to the user's phone through the Marlu cloud.
class CloudNotifier {
 public:
  CloudNotifier(std::shared_ptr<api::Client> client, config::Config config)
      : client_(std::move(client)), config_(std::move(config)) {}

  // True when the configuration holds an access token.
  bool IsAvailable() const { return !config_.auth.token.empty(); }
  // Pushes the event; fails with "API client not configured", "cloud push
  // failed: <cause>" or "cloud push returned failure: <cloud's message>".
  Result<void> Notify(const api::Context& ctx, const Event& event) const;

 private:
  std::shared_ptr<api::Client> client_;
  config::Config config_;
};

CloudNotifier NewCloudNotifier(std::shared_ptr<api::Client> client, config::Config config);

}  // namespace tovik::notify
