#pragma once

#include <map>
#include <memory>
#include <vector>

#include "config/config.h"
#include "doctor/checks.h"

namespace tovik::doctor {

// The configuration and the ordered list of checks to run.
class Doctor {
 public:
  explicit Doctor(config::Config config) : config_(std::move(config)) {}

  const config::Config& config() const { return config_; }
  // Appends a check; checks run in the order they were added.
  void AddCheck(std::unique_ptr<Check> check) { checks_.push_back(std::move(check)); }

  // The results of all checks, in list order.
  std::vector<CheckResult> Run();
  // The same, trying each unhealthy fixable check's Fix once before the next
  // check runs: a fixed check is run again and marked fixed, a failed fix is
  // noted in the first result.
  std::vector<CheckResult> RunAndFix();

 private:
  config::Config config_;
  std::vector<std::unique_ptr<Check>> checks_;
};

// An empty doctor for `config`.
Doctor NewDoctor(const config::Config& config);

// The number of results per status (statuses without results are absent).
std::map<CheckStatus, int> CountByStatus(const std::vector<CheckResult>& results);

}  // namespace tovik::doctor
