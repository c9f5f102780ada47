# The object layer's own protocol: what every served object answers, and what an object server
# hands to each connection for activation. The interfaces of a server's classes extend Unknown.
@0xc91974d5bda2ea0f;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("com::wire");

interface Unknown {
  # Asks the object for another of its interfaces by interface id ("{...}" text). The object
  # answers it itself; a failure comes back as its result code with no object.
  queryInterface @0 (iid :Text) -> (hr :Int32, object :Unknown);
}

interface ClassHost {
  # A connection from another node carries these calls only inside the secured channel, whose
  # handshake has already proven that the caller holds the cloud key.

  # A new object of the class, asked for the given interface.
  createInstance @0 (clsid :Text, iid :Text) -> (hr :Int32, object :Unknown);

  # Keeps the server running while held (lock = true), as a live object does.
  lockServer @1 (lock :Bool) -> (hr :Int32);
}
