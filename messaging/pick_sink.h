// DPickMessageSink: where an anchor's receive thread hands the pick-node messages. The pick-node
// threads above the messaging layer implement it; the receive thread borrows it.
// Implementations are safe for concurrent use with the pick-node threads they feed.
#pragma once

class DConmanMsg;
class DNetAddr;

// The pick-node thread named by the message handles it before PickMessage returns, and keeps
// nothing of the message.
class DPickMessageSink {
 public:
  virtual ~DPickMessageSink() = default;
  virtual void PickMessage(DConmanMsg& message, const DNetAddr& source) = 0;
};
