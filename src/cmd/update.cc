/*
 * Implements the update command. runUpdate asks a release source for a version, compares it with
 * the running one and, unless only checking, downloads the release to <exe>.new, verifies it,
 * marks it executable, swaps it in using <exe>.old and restarts a running daemon. findRelease
 * chooses the source and falls back from nimbara to GitHub, and verifyDownload applies the
 * checksum policy. The flag values live in the file-level options, which the command-line parser
 * fills before the handler runs. Failed download, verify and swap steps remove the .new file.
 */
#include "cmd/update.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/commands.h"
#include "selfupdate/restart.h"
#include "version/version.h"

namespace tovik::cmd {
namespace {

// Bound to the flags in AddUpdateCommand and read by its handler. Until flags are parsed it holds
// the UpdateOptions defaults, such as source "nimbara".
UpdateOptions options;

// Leftovers of a failed attempt go; a missing file is no problem.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// With source "github" only GitHub is asked. Otherwise nimbara is tried first, and on its error a
// warning is printed and GitHub is tried. Only the error of the last attempt is returned.
Result<selfupdate::ReleaseChoice> findRelease(const UpdateOptions& opts, const UpdateEnv& env, const Streams& streams) {
  if (opts.source == "github") {
    auto release = selfupdate::getVersionFromGitHub(env.sources, opts.version);
    if (!release) return Wrap(release.error(), "检查更新失败");
    return release;
  }
  auto release = selfupdate::getVersionFromNimbara(env.sources, opts.version);
  if (release) return release;
  fmt::print(streams.out, "警告: 从 nimbara 获取版本信息失败: {}\n尝试从 GitHub 获取...\n", release.error().message());
  auto fallback = selfupdate::getVersionFromGitHub(env.sources, opts.version);
  if (!fallback) return Wrap(fallback.error(), "检查更新失败");
  return fallback;
}

Result<void> verifyDownload(const UpdateOptions& opts, const UpdateEnv& env, const Streams& streams,
                            const selfupdate::ReleaseChoice& release, const std::string& new_path) {
  // --skip-verify wins even when the release has a checksum file.
  if (opts.skip_verify) {
    fmt::print(streams.out, "警告: 已跳过校验\n");
    return Ok();
  }
  if (release.checksum_url.empty()) {
    // An unverified executable is never installed without the user asking for it.
    return Wrap(Error("该版本未发布校验文件 checksums.txt，如确需安装请使用 --skip-verify"), "校验失败");
  }
  fmt::print(streams.out, "正在校验文件完整性...\n");
  // Flushed so the progress line is visible while verification runs.
  streams.out.flush();
  auto verified =
      selfupdate::verifyChecksum(new_path, release.checksum_url, selfupdate::assetName(env.sources), env.limits);
  if (!verified) return Wrap(verified.error(), "校验失败");
  fmt::print(streams.out, "✓ 校验通过\n");
  return Ok();
}

}  // namespace

Result<void> runUpdate(const UpdateOptions& opts, const UpdateEnv& env, const Streams& streams) {
  fmt::print(streams.out, "当前版本: {}\n", env.current_version);
  // The source is checked before any network work, so a bad value fails right after the version
  // line is printed.
  if (opts.source != "nimbara" && opts.source != "github") {
    return Errorf("无效下载源: {}（可选: nimbara, github）", opts.source);
  }
  fmt::print(streams.out, "正在检查更新...\n");
  streams.out.flush();

  auto release = findRelease(opts, env, streams);
  if (!release) return release.error();
  // A release with an empty version is a failure, not "up to date".
  if (release->version.empty()) return Error("未获取到版本信息");
  fmt::print(streams.out, "最新版本: {}\n", release->version);

  if (selfupdate::isSameVersion(env.current_version, release->version)) {
    fmt::print(streams.out, "已是最新版本 ({})\n", env.current_version);
    return Ok();
  }
  fmt::print(streams.out, "发现新版本: {} → {}\n", env.current_version, release->version);
  // --check stops here with Ok even though a newer version exists.
  if (opts.check) return Ok();

  // The executable path is needed only from here on, so the --check and up-to-date paths work even
  // when it could not be found.
  if (!env.executable) return env.executable.error();
  const std::string& exe = *env.executable;
  // Both names sit beside the executable, for example /usr/local/bin/tovik gives
  // /usr/local/bin/tovik.new and /usr/local/bin/tovik.old.
  const std::string new_path = exe + ".new";
  const std::string old_path = exe + ".old";

  fmt::print(streams.out, "正在下载...\n");
  streams.out.flush();
  if (auto downloaded = selfupdate::downloadFile(release->download_url, new_path, env.limits); !downloaded) {
    removeFile(new_path);
    return Wrap(downloaded.error(), "下载失败");
  }
  // A failed stat only skips the size line. The size is in units of 1048576 bytes, so 15728640
  // bytes prints 15.0 MB.
  struct stat st {};
  if (::stat(new_path.c_str(), &st) == 0) {
    fmt::print(streams.out, "✓ 下载完成 ({:.1f} MB)\n", static_cast<double>(st.st_size) / 1048576.0);
  }

  if (auto verified = verifyDownload(opts, env, streams, *release, new_path); !verified) {
    removeFile(new_path);
    return verified.error();
  }

  // 0755 gives the owner read, write and execute, and gives group and others read and execute.
  if (::chmod(new_path.c_str(), 0755) != 0) {
    return Wrap(Error::FromErrno(errno, "chmod " + new_path), "设置权限失败");
  }

  fmt::print(streams.out, "正在更新...\n");
  streams.out.flush();
  if (auto replaced = selfupdate::replaceBinary(exe, new_path, old_path, streams.out); !replaced) {
    removeFile(new_path);
    return Wrap(replaced.error(), "更新失败");
  }
  // Reached only after a successful swap. The result of removing the backup is ignored.
  removeFile(old_path);
  fmt::print(streams.out, "✓ 更新成功\n");
  // The restart's outcome does not change the Ok result.
  selfupdate::autoRestartDaemonIfNeeded(exe, env.new_manager, streams.out);
  return Ok();
}

void AddUpdateCommand(CLI::App* root) {
  CLI::App* command = AddCommand(
      root, "update", "更新 tovik 到最新版本",
      "检查并更新 tovik 到最新版本。\n\n默认从 nimbara 下载最新版本，也可使用 --source github 从 GitHub "
      "下载。\n可以使用 --version 指定要安装的版本，\n或使用 --check 仅检查是否有新版本可用。\n\n下载的文件会进行 "
      "SHA256 校验以确保完整性。\n如果后台 daemon 正在运行，更新完成后会自动重启。");
  AddFlag(command, "--check", options.check, "仅检查是否有新版本");
  AddText(command, "--version", options.version, "指定要安装的版本");
  AddFlag(command, "--skip-verify", options.skip_verify, "跳过 SHA256 校验");
  AddText(command, "--source", options.source, "下载源: nimbara 或 github");
  SetHandler(command, [](const std::vector<std::string>&) {
    // Only nimbara_origin is set in sources. limits and new_manager keep their defaults.
    UpdateEnv env;
    env.current_version = version::Get().version;
    env.executable = service::ExecutablePath();
    env.sources.nimbara_origin = selfupdate::getNimbaraBaseURL();
    return runUpdate(options, env, StandardStreams());
  });
}

}  // namespace tovik::cmd
