# What the tray program asks of the server beside the type library's IAST: the alerts the server
# raises for the user (a drive scan announced by another node), and the server's own filter and
# report settings, which its settings sheet shows and changes. Served by the SentrelConsole class
# (ids in console.h), which the server offers without registering it. Results are HRESULTs.
@0xd4b6a1c95e7f2038;

using Cxx = import "/capnp/c++.capnp";
using Objects = import "/platform/com/objects.capnp";
$Cxx.namespace("harrowd::wire");

interface AlertSink extends(Objects.Unknown) {
  # One alert: the text to show the user.
  alert @0 (text :Text) -> (hr :Int32);
}

# The values under Sentrel\Event Filter and Sentrel\Technical Report, as stored.
struct SentrelSettings {
  severityLevel @0 :UInt32;
  filterEventList @1 :Text;
  dataCollectionFlag @2 :UInt32;
  severityMissing @3 :Bool;  # "Severity Level" is not stored (severityLevel is then the server's 1)
}

interface SentrelConsole extends(Objects.Unknown) {
  listen @0 (sink :AlertSink) -> (hr :Int32, cookie :UInt32);
  unlisten @1 (cookie :UInt32) -> (hr :Int32);
  getSettings @2 () -> (hr :Int32, settings :SentrelSettings);
  putSettings @3 (settings :SentrelSettings) -> (hr :Int32);
}
