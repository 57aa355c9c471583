#pragma once

#include <ostream>
#include <string>

#include "service/manager.h"

namespace tovik::selfupdate {

// True when a daemon seems to run: `pgrep -f "tovik daemon"` lists a process,
// `systemctl --user is-active tovik` says "active", or `launchctl list
// com.marlu.tovik` prints something. A probe that cannot run counts as no.
bool isDaemonRunning();

// Restarts a running daemon through the service manager that `factory` makes
// for `executable`, so it picks up the new code. Prints progress and warnings
// on `out`; never fails. Does nothing for an empty `executable` or when no
// daemon runs.
void autoRestartDaemonIfNeeded(const std::string& executable, const service::ManagerFactory& factory,
                               std::ostream& out);

}  // namespace tovik::selfupdate
