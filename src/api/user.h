#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tovik::api {

// This device's record as reported to the cloud (camelCase on the wire,
// every key always sent).
struct UpdateDeviceInfoRequest {
  std::string device_id;
  std::string tailscale_ip;
  std::string hostname;
  std::string platform;
  std::string arch;
  std::string os_version;
  std::string username;
  int64_t ssh_port = 0;
  std::string ssh_username;
};

struct UpdateDeviceInfoResponse {
  struct Data {
    std::string device_id;       // deviceId
    bool is_new_device = false;  // isNewDevice
    int64_t device_count = 0;    // deviceCount
    std::string updated_at;      // updatedAt
  };
  bool success = false;
  Data data;
};

// This device's record in the cloud.
class UserAPI {
 public:
  explicit UserAPI(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  // PUT /api/user/device; the answer's body is not read. Errors:
  // "上报设备信息失败: ..." (no response) or the API error (status >= 400).
  Result<void> UpdateDeviceInfo(const Context& ctx, const UpdateDeviceInfoRequest& request) const;
  // The same, decoding the answer ("解析响应失败: ..." when it does not decode).
  Result<UpdateDeviceInfoResponse> UpdateDeviceInfoWithResult(const Context& ctx,
                                                              const UpdateDeviceInfoRequest& request) const;
  // DELETE /api/user/devices: removes every device of the account, not only
  // this one. Errors: "清除设备信息失败: ..." or the API error.
  Result<void> ClearAllDevices(const Context& ctx) const;

 private:
  std::shared_ptr<Client> client_;
};

UserAPI NewUserAPI(std::shared_ptr<Client> client);

OrderedJson ToJson(const UpdateDeviceInfoRequest& request);
Result<UpdateDeviceInfoResponse> UpdateDeviceInfoResponseFromJson(const Json& json);

}  // namespace tovik::api
