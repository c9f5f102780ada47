// The crash-dump check at the server's start: when the product API reports a crash dump newer
// than the last one reported ("MDumpTime" under Sentrel), a technical report over all nodes is
// made through a new AST object, and the dump's time is stored so that it is reported once.
// Owned by the server's main thread (it runs before the server's loop).
#pragma once

namespace harrowd {

void CheckForNewCrashDump();

}  // namespace harrowd
