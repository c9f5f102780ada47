/*
 * Creates a uniquely named temporary folder, points the environment at it, and deletes it on
 * destruction.
 */
#include "bench/bench_root.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

BenchMachineRoot::BenchMachineRoot() {
  std::string path = (std::filesystem::temp_directory_path() / "trevel-bench-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so path then holds the real name.
  if (mkdtemp(path.data()) == nullptr) return;
  m_path = path;
  setenv("TREVEL_ROOT", m_path.c_str(), 1);
}

BenchMachineRoot::~BenchMachineRoot() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}
