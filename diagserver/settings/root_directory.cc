#include "diagserver/settings/root_directory.h"

#include "common/logpath.h"

namespace harrowd {

const std::string& RootDirectory() {
  static const std::string folder = LogRootDirectory();
  return folder;
}

std::string UnderRootDirectory(std::string_view relative) {
  std::string path = RootDirectory();
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path.append("/");
  return path.append(relative);
}

}  // namespace harrowd
