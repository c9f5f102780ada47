# The type library of the diagnostics server (HARROWDLib 1.0, "Harrowd 1.0 Type Library"): its
# interfaces with their members in table order. Every result is the member's HRESULT; the ids of
# the interfaces and classes are in typelib.h. ASTState travels as its 32-bit value.
@0xce2aead466b0ffbe;

using Cxx = import "/capnp/c++.capnp";
using Objects = import "/platform/com/objects.capnp";
$Cxx.namespace("harrowd::wire");

interface CLDumpData extends(Objects.Unknown) {
  # The dates are OLE dates (days since 30 December 1899); 0.0 is no bound.
  dumpData @0 (dumpStream :Objects.Unknown, parameterString :Text, startDateInSec :Float64,
               endDateInSec :Float64, verbose :Int16) -> (hr :Int32);
}

interface AST extends(Objects.Unknown) {
  init @0 () -> (hr :Int32);
  getState @1 () -> (hr :Int32, state :Int32);
  putState @2 (state :Int32) -> (hr :Int32);
  createEventSubsystem @3 () -> (hr :Int32);
  createDiagnosticSubsystem @4 () -> (hr :Int32);
  createTechReportSubsystem @5 () -> (hr :Int32);
  generateReport @6 (allNodes :Int16) -> (hr :Int32);
}

interface SequentialStream extends(Objects.Unknown) {
  read @0 (count :UInt32) -> (hr :Int32, data :Data);
  write @1 (data :Data) -> (hr :Int32, written :UInt32);
}

interface CLDumpFileStream extends(SequentialStream) {
  open @0 (filePath :Text) -> (hr :Int32);
  close @1 () -> (hr :Int32);
  isBinary @2 () -> (hr :Int32);
  setBinary @3 (binary :Int32) -> (hr :Int32);
}

interface PropertyNotifySink extends(Objects.Unknown) {
  onChanged @0 (dispId :Int32) -> (hr :Int32);
  onRequestEdit @1 (dispId :Int32) -> (hr :Int32);
}

interface ConnectionPoint extends(Objects.Unknown) {
  advise @0 (sink :Objects.Unknown) -> (hr :Int32, cookie :UInt32);
  unadvise @1 (cookie :UInt32) -> (hr :Int32);
}

interface ConnectionPointContainer extends(Objects.Unknown) {
  findConnectionPoint @0 (iid :Text) -> (hr :Int32, point :ConnectionPoint);
}

# What an AST object is: one capability answering its interfaces.
interface AstObject extends(AST, CLDumpData, ConnectionPointContainer) {}
