// `trevel scan`: the announcement of a scan of the pooled drive, as an announcing node writes it
// ("scanfs_state" in the drive's administration folder) and as it stands. The scanning side is
// no part of the system; users and tests announce through this command.
// Exit status 0 on success, 1 when the file cannot be had (the drive is not mounted, another
// holds the file), 2 for bad arguments. Owned by the command line's main thread.
#pragma once

namespace tools {

int ScanCommand(int argc, char** argv);

}  // namespace tools
