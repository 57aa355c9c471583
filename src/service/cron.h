#pragma once

#include <string>

#include "base/error.h"
#include "service/manager.h"

namespace tovik::service {

// The daemon as an @reboot line in the user's crontab, for WSL and Linux
// without systemd. Nothing supervises it: Restart starts it by hand.
class CronManager : public Manager {
 public:
  explicit CronManager(std::string binary_path);

  std::string GetName() const override;
  Result<void> Install() override;
  bool IsInstalled() const override;
  Result<void> Restart() override;
  Result<void> Start() override;
  Result<ServiceStatus> Status() const override;
  Result<void> Stop() override;
  Result<void> Uninstall() override;

  // "@reboot <path> daemon", the path quoted for the shell when it needs it.
  const std::string& cronEntry() const { return cron_entry_; }

 private:
  bool hasEntry() const;

  std::string binary_path_;
  std::string marker_;  // the command part of the entry; a crontab holding it has our line
  std::string cron_entry_;
};

std::unique_ptr<CronManager> NewCronManager(const std::string& binary_path);

// `crontab -l`. Fails with "获取 crontab 失败: ..."; the error is Errc::kNotFound
// when the user has no crontab yet.
Result<std::string> getCurrentCrontab();
// Installs `text` as the user's crontab through a temporary file.
Result<void> installCrontab(const std::string& text);
// Makes sure the cron service runs (service/systemctl); never fails.
Result<void> startCronService();

}  // namespace tovik::service
