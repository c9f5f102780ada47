/*
 * Defines the two shared thread pointers, null from program load on.
 */
#include "messaging/service_threads.h"

DReceiveThd* g_receiveThd = nullptr;
DRequestThd* g_requestThd = nullptr;
