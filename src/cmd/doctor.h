#pragma once

#include "cmd/command.h"
#include "doctor/checks.h"

namespace tovik::cmd {

// Flags of `tovik doctor`.
struct DoctorOptions {
  bool fix = false;
};

// Runs the Tailscale, configuration, service and mosh checks (repairing
// what can be repaired with options.fix) and prints each result and the
// summary on streams.out. Never fails: problems are result lines.
Result<void> runDoctor(const DoctorOptions& options, const Streams& streams,
                       const doctor::ServiceCheck::Detector& detect = platform::Detect);

}  // namespace tovik::cmd
