// The AST class: the server's control object. Init makes the three subsystems; State is the
// process's shared property (ast_state.h), told to connected sinks through the object's one
// connection point; GenerateReport asks the process's report queue (report_queue.h) for a
// technical report and answers once it is made. A new object per activation; its initialised flag
// is its own.
// Objects are owned by the apartment that serves them (the server's main thread).
#pragma once

#include "diagserver/harrowd.capnp.h"
#include "diagserver/origin.h"
#include "platform/com/class_table.h"
#include "platform/com/hresult.h"

namespace harrowd {

// The class in a table, making objects for callers of `origin` that each keep the server running
// while they live.
void RegisterAstClass(com::ClassTable& classes, Origin origin = Origin::kLocal);

// The server's own object, which does not keep the server running: a local server whose own
// object counted would never see its clients' last release.
wire::AstObject::Client NewHostAst();

}  // namespace harrowd
