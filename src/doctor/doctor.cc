/*
 * Runs the registered checks in order, either plainly or with one repair attempt per unhealthy
 * fixable check, and counts the results per status.
 */
#include "doctor/doctor.h"

namespace tovik::doctor {

Doctor NewDoctor(const config::Config& config) { return Doctor(config); }

std::vector<CheckResult> Doctor::Run() {
  std::vector<CheckResult> results;
  results.reserve(checks_.size());
  for (const auto& check : checks_) results.push_back(check->Run());
  return results;
}

std::vector<CheckResult> Doctor::RunAndFix() {
  std::vector<CheckResult> results;
  results.reserve(checks_.size());
  for (const auto& check : checks_) {
    CheckResult result = check->Run();
    if (result.status != StatusOK && result.fixable) {
      if (auto fixed = check->Fix(); !fixed) {
        result.message += " (修复失败: " + fixed.error().message() + ")";
        result.error = fixed.error();
      } else {
        // The re-run tells what the repair achieved, whatever its status.
        result = check->Run();
        // The re-run replaces the whole result, so fixed is true even when the check still fails.
        result.fixed = true;
      }
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::map<CheckStatus, int> CountByStatus(const std::vector<CheckResult>& results) {
  std::map<CheckStatus, int> counts;
  // operator[] creates an entry only for statuses that occur, so absent statuses have no key.
  for (const CheckResult& r : results) ++counts[r.status];
  return counts;
}

}  // namespace tovik::doctor
