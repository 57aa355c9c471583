/*
 * Serializes this device's report to the cloud's camelCase JSON and decodes the cloud's answer.
 * UserAPI wraps PUT /api/user/device and DELETE /api/user/devices over a shared Client. Each call
 * goes through the Client and then a status check, where 400 and above becomes the API's own error
 * through FailureFrom. The result-returning variant then decodes the body with ParseObject and
 * UpdateDeviceInfoResponseFromJson. Transport and decoding errors are wrapped with a Chinese
 * prefix.
 */
#include "api/user.h"

#include "api/wire.h"

namespace tovik::api {

using internal::ReadField;

OrderedJson ToJson(const UpdateDeviceInfoRequest& request) {
  return OrderedJson{
      {"deviceId", request.device_id},
      {"tailscaleIp", request.tailscale_ip},
      {"hostname", request.hostname},
      {"platform", request.platform},
      {"arch", request.arch},
      {"osVersion", request.os_version},
      {"username", request.username},
      {"sshPort", request.ssh_port},
      {"sshUsername", request.ssh_username},
  };
}

Result<UpdateDeviceInfoResponse> UpdateDeviceInfoResponseFromJson(const Json& json) {
  UpdateDeviceInfoResponse out;
  Json data;
  // The braced list runs both reads before the loop looks at them, and the first failed read in
  // list order is returned. A missing or null key keeps the default.
  for (auto r : {ReadField(json, "success", out.success), ReadField(json, "data", data)}) {
    if (!r) return r.error();
  }
  // A null data gives just the success flag, with Data left at false, 0 and empty strings.
  if (data.is_null()) return out;
  if (!data.is_object())
    return Error(fmt::format("json: key \"data\": cannot decode {} into an object", data.type_name()));
  for (auto r :
       {ReadField(data, "deviceId", out.data.device_id), ReadField(data, "isNewDevice", out.data.is_new_device),
        ReadField(data, "deviceCount", out.data.device_count), ReadField(data, "updatedAt", out.data.updated_at)}) {
    if (!r) return r.error();
  }
  return out;
}

Result<void> UserAPI::UpdateDeviceInfo(const Context& ctx, const UpdateDeviceInfoRequest& request) const {
  auto response = client_->Put(ctx, "/api/user/device", ToJson(request));
  if (!response) return Wrap(response.error(), "上报设备信息失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  return Ok();
}

Result<UpdateDeviceInfoResponse> UserAPI::UpdateDeviceInfoWithResult(const Context& ctx,
                                                                     const UpdateDeviceInfoRequest& request) const {
  auto response = client_->Put(ctx, "/api/user/device", ToJson(request));
  if (!response) return Wrap(response.error(), "上报设备信息失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  // A JSON null body reads as an empty object, so it decodes to success false and default Data.
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析响应失败");
  auto out = UpdateDeviceInfoResponseFromJson(*json);
  if (!out) return Wrap(out.error(), "解析响应失败");
  return out;
}

Result<void> UserAPI::ClearAllDevices(const Context& ctx) const {
  auto response = client_->Delete(ctx, "/api/user/devices");
  if (!response) return Wrap(response.error(), "清除设备信息失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  return Ok();
}

UserAPI NewUserAPI(std::shared_ptr<Client> client) { return UserAPI(std::move(client)); }

}  // namespace tovik::api
