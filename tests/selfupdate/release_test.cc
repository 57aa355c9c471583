/*
 * Tests the self-update release lookup against two FakeCloud servers, whose URLs are set as the
 * nimbara and GitHub API origins, with the target pinned to linux/amd64 in Sources. Each lookup
 * yields a ReleaseChoice made of a version, a download URL and a checksum URL. The tests cover
 * file and asset selection, joining relative paths to the origin, and the messages for HTTP,
 * decoding, connection and platform-miss failures. They also check the request paths and headers
 * sent. Separate tests cover isSameVersion, getNimbaraBaseURL's environment override and
 * parseNimbaraRelease.
 */
#include "selfupdate/release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::selfupdate {
namespace {

using testing::FakeCloud;
using testing::FakeResponse;
using ::testing::HasSubstr;
using testing::JsonResponse;
using ::testing::StartsWith;

// The single path getVersionFromNimbara requests, whatever version the caller asked for.
constexpr const char* kLatestPath = "/api/cli/releases/latest";
// Latest-release path on the GitHub origin; a requested tag goes to releases/tags/<tag> instead.
constexpr const char* kGitHubLatest = "/repos/korlund/tovik/releases/latest";

// Builds a nimbara latest-release body with version v1.2.0. Its top-level checksum_url is not used
// for the choice; the per-file checksum_url is.
Json NimbaraAnswer(const std::vector<Json>& files) {
  return Json{{"version", "v1.2.0"},
              {"files", Json(files)},
              {"checksum_url", "/ignored"},
              {"updated_at", "2026-12-01T00:00:00Z"}};
}

// One entry of the files array. The size is above the 32-bit range, so decoding must keep a 64-bit
// value, as DecodesEveryField checks.
Json FileRecord(const std::string& platform, const std::string& arch, const std::string& download,
                const std::string& checksum) {
  return Json{{"name", "tovik-" + platform + "-" + arch},
              {"platform", platform},
              {"arch", arch},
              {"size", 12345678901},
              {"download_url", download},
              {"checksum_url", checksum}};
}

Json Asset(const std::string& name, const std::string& link) {
  return Json{{"name", name}, {"browser_download_url", link}};
}

class ReleaseTest : public ::testing::Test {
 protected:
  // Points both origins at the local fakes and pins os and arch, so matching does not depend on
  // the build host.
  ReleaseTest() {
    sources_.nimbara_origin = nimbara_.url();
    sources_.github_api_origin = github_.url();
    sources_.os = "linux";
    sources_.arch = "amd64";
  }

  FakeCloud nimbara_;
  FakeCloud github_;
  Sources sources_;
};

TEST_F(ReleaseTest, NimbaraPicksTheLinuxAmd64File) {
  // The darwin file comes first, so the match must be made by platform and arch, not by position.
  nimbara_.On("GET", kLatestPath,
              JsonResponse(200, NimbaraAnswer({FileRecord("darwin", "arm64", "/d/mac", "/c/mac"),
                                               FileRecord("linux", "amd64", "/d/linux", "/c/linux.txt")})));
  auto choice = getVersionFromNimbara(sources_, "v0.9.0");
  ASSERT_TRUE(choice) << choice.error().message();
  // Both relative paths from the chosen file are joined to the nimbara origin.
  EXPECT_EQ(*choice, (ReleaseChoice{"v1.2.0", nimbara_.url() + "/d/linux", nimbara_.url() + "/c/linux.txt"}));
  // The requested version plays no part: the latest is asked for, plainly.
  auto requests = nimbara_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kLatestPath);
  EXPECT_FALSE(requests[0].HasHeader("Accept") && requests[0].Header("Accept") != "*/*");
}

TEST_F(ReleaseTest, NimbaraFailures) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string error;  // prefix of the message
  };
  // Only a prefix is checked because decoder wording follows it. A body with no files array gets
  // the same platform-miss message as one without linux/amd64. Download and checksum paths that
  // would not keep the URL on the origin are rejected, each with its own message quoting the path.
  const std::vector<Case> cases = {
      {"status", FakeResponse{.status = 404, .body = "nope"}, "nimbara API 返回错误: 404 Not Found"},
      {"not json", FakeResponse{.status = 200, .body = "<html>"}, "解析响应失败: "},
      {"wrong type", JsonResponse(200, Json{{"version", 3}}), "解析响应失败: json: key \"version\""},
      {"no platform", JsonResponse(200, NimbaraAnswer({FileRecord("linux", "arm64", "/d", "/c")})),
       "未找到对应平台的下载资源 (linux/amd64)"},
      {"no files", JsonResponse(200, Json{{"version", "v1"}}), "未找到对应平台的下载资源 (linux/amd64)"},
      {"path leaves the origin", JsonResponse(200, NimbaraAnswer({FileRecord("linux", "amd64", "@evil.test/x", "/c")})),
       "无效的下载路径: \"@evil.test/x\""},
      {"checksum leaves the origin",
       JsonResponse(200, NimbaraAnswer({FileRecord("linux", "amd64", "/d", ".evil.test/c")})),
       "无效的校验文件路径: \".evil.test/c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs its own answer for the same path, and the expected errors show that the
    // newest answer is the one served.
    nimbara_.On("GET", kLatestPath, c.answer);
    auto choice = getVersionFromNimbara(sources_, "");
    ASSERT_FALSE(choice);
    EXPECT_THAT(choice.error().message(), StartsWith(c.error));
  }
}

// An empty per-file checksum path yields the origin itself, unlike the rejected paths above.
TEST_F(ReleaseTest, NimbaraEmptyChecksumPathIsTheBareOrigin) {
  nimbara_.On("GET", kLatestPath, JsonResponse(200, NimbaraAnswer({FileRecord("linux", "amd64", "/d", "")})));
  auto choice = getVersionFromNimbara(sources_, "");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->checksum_url, nimbara_.url());
}

TEST_F(ReleaseTest, NimbaraUnreachable) {
  const std::string origin = nimbara_.url();
  // Stopping the server makes the connection fail, which gets its own prefix instead of an HTTP
  // status.
  nimbara_.Stop();
  auto choice = getVersionFromNimbara(sources_, "");
  ASSERT_FALSE(choice);
  EXPECT_THAT(choice.error().message(), StartsWith("请求 nimbara API 失败: "));
}

TEST_F(ReleaseTest, GitHubLatestAndTaggedReleases) {
  const Json release = {
      {"tag_name", "v1.3.0"},
      {"assets", Json::array({Asset("tovik-darwin-arm64", "https://dl/mac"), Asset("checksums.txt", "https://dl/sums"),
                              Asset("tovik-linux-amd64", "https://dl/linux")})}};
  github_.On("GET", kGitHubLatest, JsonResponse(200, release));
  github_.On("GET", "/repos/korlund/tovik/releases/tags/v1.3.0", JsonResponse(200, release));

  // An empty request asks for the latest release and a non-empty one for that tag. Both answer
  // with the same release here, so the choice must be identical.
  for (const std::string requested : {"", "v1.3.0"}) {
    SCOPED_TRACE(requested);
    auto choice = getVersionFromGitHub(sources_, requested);
    ASSERT_TRUE(choice) << choice.error().message();
    // checksums.txt becomes the checksum URL and the platform asset the download, whatever their
    // order in the list.
    EXPECT_EQ(*choice, (ReleaseChoice{"v1.3.0", "https://dl/linux", "https://dl/sums"}));
  }
  auto requests = github_.Requests();
  // One request per lookup, in order: latest first, then the tag.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kGitHubLatest);
  EXPECT_EQ(requests[1].target, "/repos/korlund/tovik/releases/tags/v1.3.0");
  // Every GitHub request sends the v3 JSON media type in Accept.
  for (const auto& r : requests) EXPECT_EQ(r.Header("Accept"), "application/vnd.github.v3+json");
}

TEST_F(ReleaseTest, GitHubTagStaysOneSegment) {
  auto choice = getVersionFromGitHub(sources_, "../../../other/repo/releases/latest");
  ASSERT_FALSE(choice);
  auto requests = github_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The tag is percent-encoded, slashes included, so it stays one path segment under tags/. The
  // lookup fails, but only after a single request to that encoded path.
  EXPECT_EQ(requests[0].target, "/repos/korlund/tovik/releases/tags/..%2F..%2F..%2Fother%2Frepo%2Freleases%2Flatest");
}

TEST_F(ReleaseTest, GitHubAssetChoice) {
  struct Case {
    std::string name;
    Json assets;
    std::string download;
    std::string checksum;
  };
  // Without a platform asset, the first asset named exactly tovik is taken, and a platform asset
  // wins even when the plain one comes first. With no checksums.txt asset, the checksum URL is
  // empty.
  const std::vector<Case> cases = {
      {"plain tovik without platform asset",
       Json::array({Asset("README", "https://dl/readme"), Asset("tovik", "https://dl/plain"),
                    Asset("tovik", "https://dl/second")}),
       "https://dl/plain", ""},
      {"platform asset wins over plain",
       Json::array({Asset("tovik", "https://dl/plain"), Asset("tovik-linux-amd64", "https://dl/linux")}),
       "https://dl/linux", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    github_.On("GET", kGitHubLatest, JsonResponse(200, Json{{"tag_name", "v2"}, {"assets", c.assets}}));
    auto choice = getVersionFromGitHub(sources_, "");
    ASSERT_TRUE(choice) << choice.error().message();
    EXPECT_EQ(choice->download_url, c.download);
    EXPECT_EQ(choice->checksum_url, c.checksum);
  }
}

TEST_F(ReleaseTest, GitHubFailures) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string error;
  };
  // The not-json case has an empty prefix, which every message matches.
  const std::vector<Case> cases = {
      {"status", FakeResponse{.status = 403, .body = "{}"}, "GitHub API 返回错误: 403 Forbidden"},
      {"no asset",
       JsonResponse(200, Json{{"tag_name", "v2"}, {"assets", Json::array({Asset("tovik-linux-arm64", "x")})}}),
       "未找到对应平台的下载资源 (linux/amd64)"},
      {"not json", FakeResponse{.status = 200, .body = "{"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    github_.On("GET", kGitHubLatest, c.answer);
    auto choice = getVersionFromGitHub(sources_, "");
    ASSERT_FALSE(choice);
    EXPECT_THAT(choice.error().message(), StartsWith(c.error));
    // A decoding error is returned as the decoder gave it.
    if (c.error.empty()) {
      EXPECT_EQ(choice.error().cause(), nullptr);
    }
  }
  // A refused connection to the GitHub origin is reported with its own prefix, as in the nimbara
  // case.
  github_.Stop();
  auto choice = getVersionFromGitHub(sources_, "");
  ASSERT_FALSE(choice);
  EXPECT_THAT(choice.error().message(), StartsWith("请求 GitHub API 失败: "));
}

TEST(SameVersionTest, Table) {
  struct Case {
    std::string current, latest;
    bool same;
  };
  // Only an exact, non-empty match other than dev counts as the same version. A missing v, a
  // different letter case or a different number all differ.
  const std::vector<Case> cases = {
      {"v1.2.0", "v1.2.0", true},
      {"v1.2.0", "1.2.0", false},
      {"v1.2.0", "v1.1.0", false},
      {"dev", "dev", false},
      {"", "", false},
      {"V1.2.0", "v1.2.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " vs " + c.latest);
    EXPECT_EQ(isSameVersion(c.current, c.latest), c.same);
  }
}

TEST(NimbaraBaseURLTest, EnvironmentOverridesTheBuiltInOrigin) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  // Unset and empty both fall back to the build-time origin; a set value is used with its trailing
  // slash removed.
  const std::vector<Case> cases = {
      {std::nullopt, TOVIK_BUILD_CLOUD_ORIGIN},
      {"", TOVIK_BUILD_CLOUD_ORIGIN},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://mirror.test/", "https://mirror.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    testing::ScopedEnv env("TOVIK_NIMBARA_URL", c.env);
    EXPECT_EQ(getNimbaraBaseURL(), c.want);
  }
}

TEST(NimbaraReleaseTest, DecodesEveryField) {
  // Decodes the JSON directly, without HTTP. The top-level checksum_url and updated_at are kept
  // even though the choice ignores them.
  auto info = parseNimbaraRelease(NimbaraAnswer({FileRecord("linux", "amd64", "/d", "/c")}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "v1.2.0");
  EXPECT_EQ(info->checksum_url, "/ignored");
  EXPECT_EQ(info->updated_at, "2026-12-01T00:00:00Z");
  ASSERT_EQ(info->files.size(), 1u);
  EXPECT_EQ(info->files[0].size, 12345678901);
  EXPECT_EQ(info->files[0].name, "tovik-linux-amd64");
}

}  // namespace
}  // namespace tovik::selfupdate
