// The server's main thread as its other threads reach it: they post work to it, and the main
// thread's loop runs that work in the order it was posted. A post made before the main thread is
// opened to posts, or after it has closed them, is dropped; one made between waits until the
// loop serves posts, as a message posted to a thread waits for its message loop. The server's
// State is set there, through the server's own AST object.
// Open, Serve and Close belong to the main thread; Post and PostState are safe from any thread
// and never wait for the main thread.
#pragma once

#include <kj/async.h>
#include <kj/function.h>

#include <cstdint>

#include "diagserver/harrowd.capnp.h"

namespace harrowd::main_thread {

// Work for the main thread: the server's own AST object and the task set of the loop.
using Work = kj::Function<void(wire::AstObject::Client& ownAst, kj::TaskSet& tasks)>;

// From now on posts wait for the loop; false when the wake-up for the loop cannot be made.
bool Open();
// The loop's service of posts, those waiting and those to come, for as long as the promise
// lives; `ownAst` and `tasks` outlive it.
kj::Promise<void> Serve(wire::AstObject::Client& ownAst, kj::TaskSet& tasks);
// Posts from now on are dropped, and so are those still waiting.
void Close();

void Post(Work work);
// Sets the server's State through its own AST object, on the main thread.
void PostState(int32_t state);

}  // namespace harrowd::main_thread
