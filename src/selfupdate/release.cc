/*
 * Picks the release to install from one of two sources: the vendor cloud's latest-release endpoint
 * or the GitHub releases API. Both paths fetch JSON with the metadata timeout from Sources, check
 * that the body is an object through parseObject, and read typed members with readField. Each then
 * picks the asset matching the Sources os/arch words and returns a ReleaseChoice holding absolute
 * URLs. Cloud answers carry paths that are appended to the origin only after isOriginPath accepts
 * them, and a requested GitHub tag is percent-escaped before it goes into the URL.
 */
#include "selfupdate/release.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "api/client.h"
#include "api/http.h"

namespace tovik::selfupdate {
namespace {

constexpr std::string_view kNimbaraLatestPath = "/api/cli/releases/latest";
constexpr std::string_view kGitHubRepoPath = "/repos/korlund/tovik/releases";

// Reads an optional member: absent or null leaves `out` as it is, another type is an error.
template <typename T>
Result<void> readField(const Json& object, const char* key, T& out) {
  // A member of the wrong type makes get<T> throw, and that becomes an error naming the key, e.g.
  // "size":"12" read into int64_t fails with key "size".
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Errorf("json: key \"{}\": {}", key, e.what());
  }
  return Ok();
}

Result<Json> parseObject(const std::string& body) {
  auto json = ParseJson(body);
  if (!json) return json.error();
  // Arrays and scalars are rejected here, so the callers' find calls always run on an object.
  if (!json->is_object()) return Error("json: the answer is not an object");
  return json;
}

// A release tag as one path segment, so a tag cannot reach another path.
std::string escapePathSegment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Unreserved characters are kept and every other byte becomes %XX in upper-case hex, e.g.
    // "v1/2" gives "v1%2F2" and "v 1" gives "v%201".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Paths from the vendor cloud are appended to its origin; one that does not
// start with "/" could turn the origin into a user name of another host.
bool isOriginPath(std::string_view path) { return path.empty() || path.front() == '/'; }

Result<nimbaraFile> parseNimbaraFile(const Json& json) {
  if (!json.is_object()) return Error("json: a file record is not an object");
  nimbaraFile file;
  // All six readField calls run while the list is built, before the loop checks any of them. The
  // first failure in list order, starting with name, is the one returned.
  for (auto r :
       {readField(json, "name", file.name), readField(json, "platform", file.platform),
        readField(json, "arch", file.arch), readField(json, "size", file.size),
        readField(json, "download_url", file.download_url), readField(json, "checksum_url", file.checksum_url)}) {
    if (!r) return r.error();
  }
  return file;
}

}  // namespace

Result<nimbaraReleaseInfo> parseNimbaraRelease(const Json& json) {
  nimbaraReleaseInfo info;
  for (auto r : {readField(json, "version", info.version), readField(json, "checksum_url", info.checksum_url),
                 readField(json, "updated_at", info.updated_at)}) {
    if (!r) return r.error();
  }
  auto files = json.find("files");
  // An absent or null "files" leaves the list empty, and getVersionFromNimbara then reports that
  // no file matches this platform.
  if (files != json.end() && !files->is_null()) {
    if (!files->is_array()) return Error("json: key \"files\" is not an array");
    for (const Json& item : *files) {
      auto file = parseNimbaraFile(item);
      if (!file) return file.error();
      info.files.push_back(std::move(*file));
    }
  }
  return info;
}

std::string getNimbaraBaseURL() {
  const char* env = std::getenv("TOVIK_NIMBARA_URL");
  std::string origin = env != nullptr && *env != '\0' ? env : api::DefaultBaseURL();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

Result<ReleaseChoice> getVersionFromNimbara(const Sources& sources, const std::string& /*requested*/) {
  const std::string& origin = sources.nimbara_origin;
  api::HttpOptions options;
  options.timeout = sources.metadata_timeout;
  auto response = api::HttpGet(origin + std::string(kNimbaraLatestPath), options);
  if (!response) return Wrap(response.error(), "请求 nimbara API 失败");
  if (response->status != 200) return Errorf("nimbara API 返回错误: {}", response->status_text);

  auto json = parseObject(response->body);
  if (!json) return Wrap(json.error(), "解析响应失败");
  auto info = parseNimbaraRelease(*json);
  if (!info) return Wrap(info.error(), "解析响应失败");

  // Only the first file whose platform and arch both match is used. If that record has a bad path,
  // the whole lookup fails rather than trying a later record.
  for (const nimbaraFile& file : info->files) {
    if (file.platform != sources.os || file.arch != sources.arch) continue;
    if (file.download_url.empty() || !isOriginPath(file.download_url)) {
      return Errorf("无效的下载路径: \"{}\"", file.download_url);
    }
    if (!isOriginPath(file.checksum_url)) return Errorf("无效的校验文件路径: \"{}\"", file.checksum_url);
    // isOriginPath accepts an empty checksum path, and then the checksum URL is the bare origin
    // rather than "".
    return ReleaseChoice{info->version, origin + file.download_url, origin + file.checksum_url};
  }
  return Errorf("未找到对应平台的下载资源 ({}/{})", sources.os, sources.arch);
}

Result<ReleaseChoice> getVersionFromGitHub(const Sources& sources, const std::string& requested) {
  std::string url = sources.github_api_origin + std::string(kGitHubRepoPath);
  // For example, requested "v1.2" gives ".../releases/tags/v1.2", and an empty request asks for
  // "/latest".
  url += requested.empty() ? "/latest" : "/tags/" + escapePathSegment(requested);
  api::HttpOptions options;
  options.timeout = sources.metadata_timeout;
  options.headers = {{"Accept", "application/vnd.github.v3+json"}};
  auto response = api::HttpGet(url, options);
  if (!response) return Wrap(response.error(), "请求 GitHub API 失败");
  if (response->status != 200) return Errorf("GitHub API 返回错误: {}", response->status_text);

  auto json = parseObject(response->body);
  if (!json) return json.error();
  ReleaseChoice choice;
  if (auto r = readField(*json, "tag_name", choice.version); !r) return r.error();
  auto assets = json->find("assets");
  // "assets" of the wrong type is an error. If it is absent or null, no asset is found and the
  // lookup fails below.
  if (assets != json->end() && !assets->is_null() && !assets->is_array()) {
    return Error("json: key \"assets\" is not an array");
  }

  const std::string wanted = assetName(sources);
  std::string plain_tovik;
  if (assets != json->end() && assets->is_array()) {
    for (const Json& asset : *assets) {
      if (!asset.is_object()) return Error("json: an asset is not an object");
      std::string name, link;
      if (auto r = readField(asset, "name", name); !r) return r.error();
      if (auto r = readField(asset, "browser_download_url", link); !r) return r.error();
      // When several assets share a name, the last one's link wins for the platform binary and the
      // checksum file. For the plain "tovik" asset, the first one is kept.
      if (name == wanted) choice.download_url = link;
      if (name == "checksums.txt") choice.checksum_url = link;
      if (name == "tovik" && plain_tovik.empty()) plain_tovik = link;
    }
  }
  // An asset named exactly "tovik" is the fallback when no "tovik-<os>-<arch>" asset exists.
  // checksum_url stays empty when the release has no checksums.txt.
  if (choice.download_url.empty()) choice.download_url = plain_tovik;
  if (choice.download_url.empty()) return Errorf("未找到对应平台的下载资源 ({}/{})", sources.os, sources.arch);
  return choice;
}

bool isSameVersion(const std::string& current, const std::string& latest) {
  // An empty or "dev" current version never counts as the same, so such builds always take the
  // fetched release.
  if (current.empty() || current == "dev") return false;
  return current == latest;
}

// For example, os "linux" and arch "amd64" give "tovik-linux-amd64".
std::string assetName(const Sources& sources) { return fmt::format("tovik-{}-{}", sources.os, sources.arch); }

}  // namespace tovik::selfupdate
