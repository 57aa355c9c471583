#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/platform.h"

namespace tovik::selfupdate {

// Where release facts come from, and the time limits of the metadata requests.
struct Sources {
  std::string nimbara_origin;  // getNimbaraBaseURL() outside tests
  std::string github_api_origin = "https://api.github.com";
  Duration metadata_timeout = std::chrono::seconds(10);
  // Platform words of this build, which pick the release asset ("linux", "amd64").
  std::string os = platform::BuildPlatform();
  std::string arch = platform::BuildArch();
};

// The release to install. checksum_url is empty only for a GitHub release
// that publishes no checksum file.
struct ReleaseChoice {
  std::string version;
  std::string download_url;
  std::string checksum_url;
  bool operator==(const ReleaseChoice&) const = default;
};

// One downloadable asset in the vendor cloud's answer.
struct nimbaraFile {
  std::string name;
  std::string platform;
  std::string arch;
  int64_t size = 0;
  std::string download_url;  // path on the cloud's origin
  std::string checksum_url;  // path on the cloud's origin
};

// The vendor cloud's latest-release answer.
struct nimbaraReleaseInfo {
  std::string version;
  std::vector<nimbaraFile> files;
  std::string checksum_url;
  std::string updated_at;
};
// Decodes the answer; a value of the wrong type is an error, missing keys stay empty.
Result<nimbaraReleaseInfo> parseNimbaraRelease(const Json& json);

// The vendor cloud's origin: TOVIK_NIMBARA_URL when non-empty, else the
// built-in cloud origin; trailing slashes dropped.
std::string getNimbaraBaseURL();

// The latest release of the vendor cloud (the requested version plays no
// part: the cloud offers only its latest). Fails on a transport error, a
// status other than 200, an undecodable body, or no file for this platform.
Result<ReleaseChoice> getVersionFromNimbara(const Sources& sources, const std::string& requested);

// The latest GitHub release, or the one tagged `requested`. Fails on a
// transport error, a status other than 200, an undecodable body, or no asset
// for this platform.
Result<ReleaseChoice> getVersionFromGitHub(const Sources& sources, const std::string& requested);

// True only when `current` is neither empty nor "dev" and equals `latest` byte for byte.
bool isSameVersion(const std::string& current, const std::string& latest);

// "tovik-<os>-<arch>", the release asset of this build.
std::string assetName(const Sources& sources);

}  // namespace tovik::selfupdate
