// A second program for the directory lock tests. It waits until its standard input reaches its
// end (the test's start gate, shared by every peer so that they all go at once), takes the lock
// once and ends without releasing it: exit status 0 when it took the lock, 1 when it did not.
#include <unistd.h>

#include "client/dirlock.h"

int main() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return DNodeDirLock().Acquire().IsSuccess() ? 0 : 1;
}
