// A test-only entry point for the daemon: runDaemon with the cloud origin and
// the periods taken from the arguments, so that a test can run the daemon as
// a process against its fake cloud. Not part of the product.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cmd/command.h"
#include "cmd/daemon.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <cloud origin> [heartbeat ms] [token refresh ms]\n", argv[0]);
    return 2;
  }
  tovik::cmd::DaemonDeps deps;
  deps.origin = argv[1];
  if (argc > 2) deps.heartbeat_interval = std::chrono::milliseconds(std::atoll(argv[2]));
  if (argc > 3) deps.token_refresh_period = std::chrono::milliseconds(std::atoll(argv[3]));
  auto result = tovik::cmd::runDaemon(tovik::cmd::StandardStreams(), deps);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
