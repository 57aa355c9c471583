#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/time.h"

namespace tovik::api {

// A cancellable context: a stop token and an optional deadline. Everything
// that talks to the network or waits takes one and ends when it ends.
struct Context {
  using Clock = std::chrono::steady_clock;

  std::stop_token stop;
  std::optional<Clock::time_point> deadline;

  Context() = default;
  Context(std::stop_token token) : stop(std::move(token)) {}  // NOLINT: a stop token is a context

  // A context that never ends.
  static Context Background() { return {}; }
  // This context, also ending `d` from now (the earlier deadline wins).
  Context WithTimeout(Duration d) const;

  // True once stop was requested or the deadline has passed.
  bool Done() const;
  // The error of an ended context: "context canceled" (Errc::kCancelled) or
  // "context deadline exceeded" (Errc::kDeadlineExceeded); nullopt while it runs.
  std::optional<Error> Err() const;
  // Waits `d` or until the context ends; false when it ended first.
  bool Sleep(Duration d) const;
};

}  // namespace tovik::api
