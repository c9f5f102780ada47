# A class for the object layer's tests: answers with the text it was given, after a delay, and
# says which process served it.
@0x803daaa6e28c8b59;

using Cxx = import "/capnp/c++.capnp";
using Objects = import "/platform/com/objects.capnp";
$Cxx.namespace("comtest");

interface Echo extends(Objects.Unknown) {
  echo @0 (text :Text, delayMs :UInt32) -> (hr :Int32, text :Text, pid :Int32);
}
