// vortand's administration channel (standins/vortan/admin_protocol.h): it reads one command line
// per connection, answers it from the engine and closes the connection.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standins/vortan/engine.h"
#include "standins/vortan/local_listener.h"
#include "standins/vortan/poll_set.h"
#include "standins/vortan/stream_conn.h"

class AdminServer {
 public:
  // `engine` outlives the server.
  explicit AdminServer(VortanEngine* engine) : m_engine(engine) {}

  bool Open(std::string* error);
  void AddPolls(PollSet* polls);

  // The answer to one command line: "ok" and the body, or "error: ...".
  std::string Execute(const std::string& line);

 private:
  struct Conn {
    explicit Conn(platform::UniqueFd fd) : stream(std::move(fd)) {}
    StreamConn stream;
    std::vector<std::byte> input;
    bool answered = false;  // closes once the answer is out
  };

  void Accept();
  void OnReady(uint64_t id, short revents);
  bool ReadCommand(Conn& conn);

  VortanEngine* m_engine;
  LocalListener m_listener;
  std::map<uint64_t, std::unique_ptr<Conn>> m_conns;
  uint64_t m_nextId = 1;
};
