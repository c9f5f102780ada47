// Another program with a node directory store, for the tests of the directory lock and of the
// directory's writes across processes.
//   "crash": takes the lock and ends without releasing it, as a program that died would.
//   "start": makes its store (which clears a lock left behind) and tries the lock once.
//   "churn": until it is killed, takes and releases the lock and adds, changes and deletes the
//            entries CHURN0 .. CHURN7 (members 20 .. 27) in turn, saying "churning" on stderr
//            after the first round; exit status 1 when a step fails.
// Otherwise exit status 0 when the lock was taken, 1 when it was busy, 2 for a bad argument.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "service/status.h"
#include "tests/support/test_nodes.h"

namespace {

constexpr int kChurnEntries = 8;
constexpr int kChurnFirstMember = 20;
// The lock is taken and released about as many registry commits' worth as an entry is written,
// so that a kill is as likely to fall into either.
constexpr int kLockCycles = 4;

// One round: the lock, then the entry of this round created anew and changed.
bool ChurnRound(DExtNodeDir& store, uint32_t round) {
  for (int cycle = 0; cycle < kLockCycles; ++cycle) {
    if (!store.TryLock()) return false;
    store.Unlock();
  }
  const int slot = static_cast<int>(round % kChurnEntries);
  DNodeFacts facts = testsupport::TestNode(std::string("CHURN").append(std::to_string(slot)), kChurnFirstMember + slot, false);
  const ClStatus removed = DeleteEntry(facts.NodeName());
  if (removed != CLSTATUS_SUCCESS && removed != CLSTATUS_NOTMEMBER) return false;
  if (WriteEntry(facts, true) != CLSTATUS_SUCCESS) return false;
  facts.SetAnchor(true);
  facts.SetVotes(static_cast<uint32_t>(1 + round % 5));
  return WriteEntry(facts, false) == CLSTATUS_SUCCESS;
}

// "churning" on stderr once the first round is done: from then on the directory holds an entry.
int Churn(DExtNodeDir& store) {
  for (uint32_t round = static_cast<uint32_t>(getpid());; ++round) {
    if (!ChurnRound(store, round)) {
      std::fprintf(stderr, "nodedir_peer: round %u failed\n", round);
      return 1;
    }
    if (round == static_cast<uint32_t>(getpid())) std::fputs("churning\n", stderr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DVortanIf engine;
  DExtNodeDir store(engine);
  if (std::strcmp(argv[1], "churn") == 0) return Churn(store);
  const bool taken = store.TryLock();
  if (std::strcmp(argv[1], "crash") == 0) _exit(taken ? 0 : 1);
  if (std::strcmp(argv[1], "start") != 0) return 2;
  if (taken) store.Unlock();
  return taken ? 0 : 1;
}
