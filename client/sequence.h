// The process-wide source of request sequence numbers: every transmission of a client request
// carries a fresh one, so that a reply to an earlier request is never taken for the answer.
// Safe for concurrent use.
#pragma once

#include <cstdint>

// The next number after the last one handed out in this process, never 0 (after 0xFFFFFFFF comes
// 1). The first follows the tick count at the first call, so that a restarted program does not
// repeat the numbers of its previous run.
uint32_t NextSequence();
