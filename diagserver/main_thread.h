// The server's main thread as its other threads reach it. While the main thread serves, a task
// posted from any thread runs there, the poster waiting for it; before the main thread is
// published and once it has stopped taking posts, a posted task is dropped, as a message posted
// to a thread that has no loop is. The server's State is set there, through its own AST object.
// Publish, StopTaking and Forget belong to the main thread; Post and PostState are safe from any
// thread.
#pragma once

#include <kj/async.h>
#include <kj/function.h>

#include <cstdint>

#include "diagserver/harrowd.capnp.h"

namespace harrowd::main_thread {

// The calling thread becomes the main thread, with the server's own AST object and the task set
// that holds the work posted to it; both outlive the publication.
void Publish(wire::AstObject::Client& ownAst, kj::TaskSet& tasks);
// Posts from now on are dropped; the thread's loop still runs those already posted.
void StopTaking();
// The AST object and the task set are no longer used (after StopTaking, once no post runs).
void Forget();

// Runs `task` on the main thread with its task set, or drops it (see above).
void Post(kj::Function<void(kj::TaskSet&)> task);
// Sets the server's State through its own AST object, on the main thread.
void PostState(int32_t state);

}  // namespace harrowd::main_thread
