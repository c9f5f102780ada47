// Replacing a file whole: the new text goes to a temporary file beside it (made for its owner
// alone), which is given its mode, written, optionally synced, and renamed over the file, so that
// a reader sees the old file or the new one and never a part. On any failure the temporary is
// removed, the file stays as it was, and LastSysFailure() says which call failed.
// Safe for concurrent use on different paths.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct ReplaceOptions {
  // Gives the temporary its mode (and group) before anything is written; false fails the
  // replacement. Empty: it keeps the owner-only mode it was made with.
  std::function<bool(int fd)> prepare;
  // Whether the text is on the disk before the rename.
  bool sync = false;
};

bool ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options = {});

}  // namespace platform
