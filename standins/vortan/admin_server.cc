/*
 * Takes one-line text commands from a local socket and turns them into engine calls. Open comes
 * first, since AddPolls registers the listener's descriptor; from then on the poll callbacks drive
 * the work. A new connection waits for input until ReadCommand finds a newline and has Execute
 * make the answer, then waits for output until the answer is flushed. OnReady erases a connection
 * from m_conns once its handler reports it finished.
 */
#include "standins/vortan/admin_server.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "platform/number_text.h"
#include "standins/vortan/admin_protocol.h"

namespace {

// The numbers after the command word; empty when any is not a number or the count is outside
// min..max.
std::optional<std::vector<uint32_t>> Numbers(std::istringstream& in, size_t min, size_t max) {
  std::vector<uint32_t> numbers;
  std::string word;
  while (in >> word) {
    const std::optional<uint32_t> n = platform::ParseU32(word);
    // One bad word fails the whole list, so no event is posted from half its arguments: "event 3
    // x" stops at x although 3 was read.
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  if (numbers.size() < min || numbers.size() > max) return std::nullopt;
  return numbers;
}

std::string Ok(const std::string& body) { return std::string(kVortanAdminOk) + "\n" + body; }

}  // namespace

bool AdminServer::Open(std::string* error) { return m_listener.Open(kVortanAdminSocket, error); }

void AdminServer::AddPolls(PollSet* polls) {
  polls->Add(m_listener.Fd(), POLLIN, [this](short) { Accept(); });
  for (const auto& [id, conn] : m_conns) {
    const short events = static_cast<short>(conn->answered ? POLLOUT : POLLIN);
    // Holds the id, not the Conn: OnReady looks it up again, and ids come from a counter that only
    // grows, so a late callback finds nothing instead of an erased connection.
    polls->Add(conn->stream.Fd(), events, [this, connId = id](short revents) { OnReady(connId, revents); });
  }
}

void AdminServer::Accept() {
  platform::UniqueFd fd = m_listener.Accept();
  if (fd) m_conns.emplace(m_nextId++, std::make_unique<Conn>(std::move(fd)));
}

void AdminServer::OnReady(uint64_t id, short revents) {
  const auto found = m_conns.find(id);
  if (found == m_conns.end()) return;
  Conn& conn = *found->second;
  bool keep = true;
  if (conn.answered) {
    keep = conn.stream.Flush() && conn.stream.WantsWrite();
  } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
    // Hang-ups and errors lead to a read too: poll reports them unasked, and the read is what
    // finds the connection ended.
    keep = ReadCommand(conn);
  }
  if (!keep) m_conns.erase(found);
}

// False once the connection is done with: answered and flushed, or broken.
bool AdminServer::ReadCommand(Conn& conn) {
  const bool open = conn.stream.Read(&conn.input);
  const auto newline = std::find(conn.input.begin(), conn.input.end(), std::byte{'\n'});
  if (newline == conn.input.end()) {
    // Without a newline, 256 bytes still wait for more and 257 are refused; once the peer has
    // closed its side, any length is refused.
    if (conn.input.size() <= kVortanAdminMaxLine && open) return true;
    conn.stream.Send(std::as_bytes(std::span(std::string_view("error: no command line\n"))));
    return false;
  }
  const std::string line(reinterpret_cast<const char*>(conn.input.data()),
                         static_cast<size_t>(newline - conn.input.begin()));
  const std::string answer = Execute(line);
  conn.answered = true;
  return conn.stream.Send(std::as_bytes(std::span(answer))) && conn.stream.WantsWrite();
}

std::string AdminServer::Execute(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "status") return Ok(m_engine->StatusText(EngineClock::now()));
  if (command == "pick") {
    const auto n = Numbers(in, 1, 1);
    if (!n) return "error: usage: pick ID\n";
    m_engine->PostEvent(ENGINE_EVENT_PICK_NODE, (*n)[0]);
    return Ok("");
  }
  if (command == "resync") {
    const auto n = Numbers(in, 1, 1);
    if (!n) return "error: usage: resync INSTANCE\n";
    m_engine->PostEvent(ENGINE_EVENT_RESYNC_NODEDIR, (*n)[0]);
    return Ok("");
  }
  if (command == "event") {
    const auto n = Numbers(in, 2, 3);
    if (!n) return "error: usage: event SUBTYPE ARG [KIND]\n";
    // "event 5 7" has two numbers and posts subtype 5 and argument 7 with the default kind; "event
    // 5 7 9" posts them with kind 9.
    const uint32_t kind = n->size() == 3 ? (*n)[2] : kEngineEventKind;
    m_engine->Post(EngineEventRecord{kind, (*n)[0], 0, (*n)[1]});
    return Ok("");
  }
  return "error: unknown command '" + command + "'\n";
}
