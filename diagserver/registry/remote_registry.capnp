# The registry of a node as other nodes of its cloud read and write it through the node's
# diagnostics server. Every result carries the Win32 error number of the registry call it made
# (platform/syscall.h), unchanged; an open key is a capability, closed when it is released.
@0xc941a5b299c5c14f;

using Cxx = import "/capnp/c++.capnp";
using Objects = import "/platform/com/objects.capnp";
$Cxx.namespace("harrowd::wire");

interface RemoteRegistry extends(Objects.Unknown) {
  # HKEY_LOCAL_MACHINE of the server's machine, open with read and write access.
  openMachineRoot @0 () -> (error :UInt32, key :RemoteKey);
}

interface RemoteKey {
  openKey @0 (path :Text, access :UInt32) -> (error :UInt32, key :RemoteKey);
  createKey @1 (path :Text, options :UInt32, access :UInt32) -> (error :UInt32, key :RemoteKey, existed :Bool);

  # The value's type and size; its bytes too when `wantData` and they fit in `capacity` bytes,
  # kErrorMoreData with the size needed when they do not.
  queryValue @2 (name :Text, wantData :Bool, capacity :UInt32) -> (error :UInt32, type :UInt32, size :UInt32,
                                                                   data :Data);
  setValue @3 (name :Text, type :UInt32, data :Data) -> (error :UInt32);
  deleteValue @4 (name :Text) -> (error :UInt32);

  enumKey @5 (index :UInt32) -> (error :UInt32, name :Text);
  enumValue @6 (index :UInt32) -> (error :UInt32, name :Text);
  queryInfo @7 () -> (error :UInt32, subKeys :UInt32, maxSubKeyLength :UInt32, values :UInt32,
                      maxValueNameLength :UInt32, maxValueDataLength :UInt32);

  deleteKey @8 (path :Text) -> (error :UInt32);
  flush @9 () -> (error :UInt32);
}
