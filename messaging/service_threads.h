// The service's one receive thread and one request thread, published for the parts that talk to
// them (directory synchronisation releases a subordinate through the request thread). Null while
// the service has none.
// Thread-compatible: only the service body writes them, before the threads run and after they
// have ended, so every reader on those threads sees them set.
#pragma once

class DReceiveThd;
class DRequestThd;

extern DReceiveThd* g_receiveThd;
extern DRequestThd* g_requestThd;
