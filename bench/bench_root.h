// A machine root of a benchmark's own: a fresh temporary folder made TREVEL_ROOT for the whole
// process, removed with everything in it when the object goes. Declare it before the members
// that use the root, so that it is made first and removed last.
// Thread-compatible: made and destroyed on the benchmark's thread.
#pragma once

#include <string>

class BenchMachineRoot {
 public:
  BenchMachineRoot();
  ~BenchMachineRoot();
  BenchMachineRoot(const BenchMachineRoot&) = delete;
  BenchMachineRoot& operator=(const BenchMachineRoot&) = delete;

  // False when no folder could be made; TREVEL_ROOT is then left as it was.
  bool Ok() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};
