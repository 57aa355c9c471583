/*
 * Implements cancellation and deadlines for Context. Err reports a stop request ahead of a passed
 * deadline, and Done and Sleep are both built on it.
 */
#include "api/context.h"

#include <condition_variable>
#include <mutex>

namespace tovik::api {

Context Context::WithTimeout(Duration d) const {
  Context out = *this;
  auto candidate = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  // The earlier deadline wins: with 5 s left, WithTimeout(10 s) keeps the 5 s deadline.
  if (!out.deadline || candidate < *out.deadline) out.deadline = candidate;
  return out;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (stop.stop_requested()) return Error("context canceled", Errc::kCancelled);
  if (deadline && Clock::now() >= *deadline) return Error("context deadline exceeded", Errc::kDeadlineExceeded);
  return std::nullopt;
}

bool Context::Sleep(Duration d) const {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  // The wait is cut off at the deadline, and Sleep then returns false.
  if (deadline && *deadline < until) until = *deadline;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Only the stop token wakes the wait early; the predicate never becomes true otherwise.
  cv.wait_until(lock, stop, until, [] { return false; });
  return !Done();
}

}  // namespace tovik::api
