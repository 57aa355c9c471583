/*
 * Tests Doctor's ordering and fix loop with ScriptedCheck. Its Run answers come from a queue, and
 * its Fix returns a preset error or success while counting calls. The cases cover when RunAndFix
 * calls Fix, when it re-runs a check, and how the fixed flag, message and error are set.
 * CountByStatus is checked last.
 */
#include "doctor/doctor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "config/defaults.h"

namespace tovik::doctor {
namespace {

// A check that answers from a script: successive Run results and one Fix outcome.
class ScriptedCheck : public Check {
 public:
  ScriptedCheck(std::string name, std::deque<CheckResult> runs, std::optional<Error> fix_error = std::nullopt)
      : name_(std::move(name)), runs_(std::move(runs)), fix_error_(std::move(fix_error)) {}
  // The counter lets tests assert whether Doctor attempted a fix.
  Result<void> Fix() override {
    ++fixes;
    if (fix_error_) return *fix_error_;
    return Ok();
  }
  std::string Name() const override { return name_; }
  // Returns the front result and never pops the last one, so later runs repeat it; runs_ must hold
  // at least one result.
  CheckResult Run() override {
    ++runs;
    CheckResult r = runs_.front();
    if (runs_.size() > 1) runs_.pop_front();
    return r;
  }

  // Public so a test can read them through the raw pointer it kept after handing ownership to
  // Doctor.
  int runs = 0;
  int fixes = 0;

 private:
  std::string name_;
  std::deque<CheckResult> runs_;
  std::optional<Error> fix_error_;
};

// Leaves fixed false and error unset, matching a result that no fix has touched.
CheckResult Result(std::string name, CheckStatus status, std::string message, bool fixable = false) {
  return CheckResult{.name = std::move(name), .status = status, .message = std::move(message), .fixable = fixable};
}

// Run returns one result per check in the order they were added and never calls Fix, even for a
// fixable warning.
TEST(DoctorTest, RunKeepsOrderAndNeverFixes) {
  Doctor doctor = NewDoctor(config::DefaultConfig());
  auto* a = new ScriptedCheck("A", {Result("A", StatusWarning, "a", true)});
  auto* b = new ScriptedCheck("B", {Result("B", StatusOK, "b")});
  // a and b stay readable afterwards because doctor owns the checks and outlives these reads.
  doctor.AddCheck(std::unique_ptr<Check>(a));
  doctor.AddCheck(std::unique_ptr<Check>(b));
  auto results = doctor.Run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "A");
  EXPECT_EQ(results[1].name, "B");
  EXPECT_EQ(a->fixes, 0);
}

// RunAndFix skips Fix for OK or unfixable results. After a successful fix, it re-runs the check
// and returns the new result with fixed set, whatever its status. After a failed fix, it keeps the
// first result, appends the error in parentheses to the message and stores the error, without
// re-running.
TEST(DoctorTest, RunAndFix) {
  struct Case {
    std::string name;
    std::deque<CheckResult> runs;
    std::optional<Error> fix_error;
    int fixes, runs_made;
    CheckResult want;
  };
  const std::vector<Case> cases = {
      {"healthy is left alone",
       {Result("X", StatusOK, "fine", true)},
       std::nullopt,
       0,
       1,
       Result("X", StatusOK, "fine", true)},
      {"not fixable", {Result("X", StatusError, "bad", false)}, std::nullopt, 0, 1, Result("X", StatusError, "bad")},
      {"fixed and re-run",
       {Result("X", StatusWarning, "bad", true), Result("X", StatusOK, "fine")},
       std::nullopt,
       1,
       2,
       CheckResult{.name = "X", .status = StatusOK, .message = "fine", .fixed = true}},
      {"re-run still failing is marked fixed",
       {Result("X", StatusWarning, "perm", true), Result("X", StatusError, "format")},
       std::nullopt,
       1,
       2,
       CheckResult{.name = "X", .status = StatusError, .message = "format", .fixed = true}},
      {"failed fix",
       {Result("X", StatusWarning, "line one\nline two", true)},
       Error("chmod: denied"),
       1,
       1,
       CheckResult{.name = "X",
                   .status = StatusWarning,
                   .message = "line one\nline two (修复失败: chmod: denied)",
                   .fixable = true,
                   .error = Error("chmod: denied")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doctor doctor(config::DefaultConfig());
    auto* check = new ScriptedCheck("X", c.runs, c.fix_error);
    doctor.AddCheck(std::unique_ptr<Check>(check));
    auto results = doctor.RunAndFix();
    ASSERT_EQ(results.size(), 1u);
    const CheckResult& got = results[0];
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.message, c.want.message);
    EXPECT_EQ(got.fixable, c.want.fixable);
    EXPECT_EQ(got.fixed, c.want.fixed);
    EXPECT_EQ(got.error.has_value(), c.want.error.has_value());
    if (got.error && c.want.error) {
      EXPECT_EQ(got.error->message(), c.want.error->message());
    }
    EXPECT_EQ(check->fixes, c.fixes);
    EXPECT_EQ(check->runs, c.runs_made);
  }
}

// A status that never occurs gets no map entry at all, so test it with count or find, not
// operator[].
TEST(DoctorTest, CountByStatus) {
  auto counts = CountByStatus({Result("a", StatusOK, ""), Result("b", StatusError, ""), Result("c", StatusOK, ""),
                               Result("d", static_cast<CheckStatus>(9), "")});
  EXPECT_EQ(counts[StatusOK], 2);
  EXPECT_EQ(counts[StatusError], 1);
  EXPECT_EQ(counts.count(StatusWarning), 0u);
}

}  // namespace
}  // namespace tovik::doctor
