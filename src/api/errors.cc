/*
 * Turns a failure response into an APIError. It uses the body's code, message and details when the
 * body is a JSON object that names a code, and otherwise a fixed code and message chosen by
 * status. ToError wraps the result in an Error that carries a copy as its detail.
 */
#include "api/errors.h"

#include <fmt/format.h>

#include <memory>
#include <tuple>
#include <utility>

namespace tovik::api {
namespace {

std::pair<std::string, std::string> DefaultFor(int status) {
  switch (status) {
    case 400:
      return {"INVALID_REQUEST", "请求参数无效"};
    case 401:
      return {"UNAUTHORIZED", "未授权访问"};
    case 403:
      return {"HTTP_403", "禁止访问"};
    case 404:
      return {"DEVICE_NOT_FOUND", "资源不存在"};
    case 429:
      return {"RATE_LIMITED", "请求过于频繁，请稍后再试"};
    case 500:
      return {"INTERNAL_ERROR", "服务器内部错误"};
    case 503:
      return {"SERVICE_UNAVAILABLE", "服务暂时不可用"};
    default:
      // Any other status gets a generated pair; 418, for example, gives HTTP_418.
      return {fmt::format("HTTP_{}", status), fmt::format("HTTP 错误: {}", status)};
  }
}

}  // namespace

std::string APIError::Text() const {
  if (message.empty()) return fmt::format("API 错误 [{}]", code);
  return fmt::format("API 错误 [{}]: {}", code, message);
}

Error APIError::ToError() const { return Error(Text()).WithDetail(std::make_shared<const APIError>(*this)); }

APIError ParseAPIError(const Response& response) {
  APIError error;
  error.status_code = response.status;
  if (!response.body.empty()) {
    // Parsing without exceptions yields a discarded value for malformed text, and that value fails
    // is_object.
    Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object()) {
      // A body whose fields have other types is ignored like one that does not decode.
      try {
        APIError decoded;
        if (auto it = body.find("code"); it != body.end() && !it->is_null()) decoded.code = it->get<std::string>();
        if (auto it = body.find("message"); it != body.end() && !it->is_null()) {
          decoded.message = it->get<std::string>();
        }
        if (auto it = body.find("details"); it != body.end() && !it->is_null()) {
          decoded.details = it->get<Json::object_t>();
        }
        // Decoding into a temporary leaves error unchanged unless all three fields decode.
        error.code = std::move(decoded.code);
        error.message = std::move(decoded.message);
        error.details = std::move(decoded.details);
      } catch (const Json::exception&) {
      }
    }
  }
  // A body that has a message but no code also takes the default pair, so its message is replaced.
  if (error.code.empty()) {
    std::tie(error.code, error.message) = DefaultFor(error.status_code);
  }
  return error;
}

}  // namespace tovik::api
