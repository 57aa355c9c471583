/*
 * Sets the build version details, then runs the command tree.
 */
#include "build_info.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  tovik::cmd::SetVersion(TOVIK_BUILD_VERSION, TOVIK_BUILD_COMMIT, TOVIK_BUILD_DATE);
  return tovik::cmd::Execute(argc, argv);
}
