// Another program with a node directory store, for the tests of the directory lock across
// processes. "crash": takes the lock and ends without releasing it, as a program that died would.
// "start": makes its store (which clears a lock this program left) and tries the lock once.
// Exit status 0 when the lock was taken, 1 when it was busy, 2 for a bad argument.
#include <unistd.h>

#include <cstring>

#include "cloud/xnodedir.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DVortanIf engine;
  DExtNodeDir store(engine);
  const bool taken = store.TryLock();
  if (std::strcmp(argv[1], "crash") == 0) _exit(taken ? 0 : 1);
  if (std::strcmp(argv[1], "start") != 0) return 2;
  if (taken) store.Unlock();
  return taken ? 0 : 1;
}
