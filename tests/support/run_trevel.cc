/*
 * Runs TREVEL_BIN through env, which sets TREVEL_ROOT for that command alone and leaves the test
 * process's own environment unchanged.
 */
#include "tests/support/run_trevel.h"

#include "tests/support/machine_root.h"

namespace testsupport {

CliRun RunTrevel(const std::vector<std::string>& args) {
  return RunTrevelIn(TestMachineRoot(), args);
}

CliRun RunTrevelIn(const std::string& root, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"env", "TREVEL_ROOT=" + root, TREVEL_BIN};
  words.insert(words.end(), args.begin(), args.end());
  return RunCommand(words);
}

}  // namespace testsupport
