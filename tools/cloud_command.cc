#include "tools/cloud_command.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/cmclient.h"
#include "node/clid.h"
#include "node/nodefacts.h"
#include "platform/terminal_text.h"
#include "service/params.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

struct Options {
  std::optional<DNetAddr> from;
  uint32_t timeoutMs = DConmanClient::kDefaultReceiveTimeoutMs;
  bool json = false;
  std::vector<std::string> words;
};

int Usage(std::string_view message) { return UsageError("cloud", message); }

std::optional<DNetAddr> ParseIp(const char* text) {
  Ipv4Bytes ip;
  // inet_pton takes only a dotted address, so host names are refused and nothing is looked up.
  if (inet_pton(AF_INET, text, ip.data()) != 1) return std::nullopt;
  return DNetAddr::Inet(6, ip, 0);
}

std::optional<uint32_t> ParseTimeout(const char* text) {
  char* end = nullptr;
  // strtoul reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The first character must be 1 to 9, which rules out what strtoul would let through: empty
  // text, blanks, signs and zero. "0500" is refused as well. The upper limit is ten minutes.
  if (*text < '1' || *text > '9' || *end != '\0' || errno != 0 || value > 600'000) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// "X.Y" (up to four fields, the highest level first), as the identifiers are printed.
std::optional<DClid> ParseClid(const std::string& text) {
  std::vector<int> members;
  size_t at = 0;
  // Each pass reads one field and, unless the text ends there, the dot after it. The loop stops at
  // kLevels fields.
  while (members.size() < static_cast<size_t>(DClid::kLevels)) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + at, &end, 10);
    // An end pointer that has not moved means no number was found, as in "1..2".
    if (end == text.c_str() + at || value < 0 || value > 255) return std::nullopt;
    // The text starts with the highest level while FromMembers gets the lowest first, so each
    // field goes to the front: "1.4" becomes {4, 1}.
    members.insert(members.begin(), static_cast<int>(value));
    at = static_cast<size_t>(end - text.c_str());
    if (at == text.size()) break;
    if (text[at++] != '.') return std::nullopt;
  }
  // Text left over after the last permitted field, as in "1.2.3.4.5", makes the whole identifier
  // invalid.
  if (at != text.size()) return std::nullopt;
  const DClid clid = DClid::FromMembers(members);
  return clid.IsNull() ? std::nullopt : std::optional<DClid>(clid);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 0; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--from") == 0 && hasValue) {
      options->from = ParseIp(argv[++i]);
      if (!options->from) return false;
    } else if (std::strcmp(argv[i], "--timeout") == 0 && hasValue) {
      const std::optional<uint32_t> timeout = ParseTimeout(argv[++i]);
      if (!timeout) return false;
      options->timeoutMs = *timeout;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      options->json = true;
    } else {
      options->words.emplace_back(argv[i]);
    }
  }
  return true;
}

// Why the words after the options are no question, or nothing when they are one. No cloud or
// node name begins with "-": such a word is an option this command does not take.
std::optional<std::string> CheckWords(const std::vector<std::string>& words) {
  if (words.empty()) return "missing command";
  for (size_t i = 0; i < words.size(); ++i) {
    const bool clid = words[0] == "facts" && i == 2 && words[i] == "--clid";
    if (words[i].starts_with("-") && !clid) return "unknown option " + words[i];
  }
  const std::string& verb = words[0];
  if (verb == "find-anchor" || verb == "list") {
    return words.size() == 2 ? std::nullopt : std::optional<std::string>(verb + " takes one cloud name");
  }
  if (verb == "facts") {
    return words.size() == 3 || words.size() == 4 ? std::nullopt
                                                   : std::optional<std::string>("facts takes CLOUD NODE or CLOUD --clid X.Y");
  }
  return "unknown command " + verb;
}

DConmanClient MakeClient(const Options& options) {
  DConmanClient client(DClid::Null(), DCloudId());
  client.SetTimeouts(options.timeoutMs, DConmanClient::kDefaultTransmissions);
  if (options.from) {
    client.SetMulticastInterfaces({*options.from});
  } else if (const LocalSetting local = ReadConfiguredLocalAddress(); local.addr) {
    client.SetMulticastInterfaces({DNetAddr(*local.addr)});
  }
  return client;
}

// The status's name when it has one, then its words. `what` may hold a name from the network.
int Failed(const std::string& what, ClStatus status) {
  const char* name = StatusName(status);
  StatusText text(status);
  const std::string safe = platform::TerminalSafe(what);
  if (std::strcmp(name, "UnknownStatus") == 0) {
    std::fprintf(stderr, "trevel cloud: %s: %s\n", safe.c_str(), text.Text());
  } else {
    std::fprintf(stderr, "trevel cloud: %s: %s: %s\n", safe.c_str(), name, text.Text());
  }
  return kExitFailed;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case NODE_TYPE_WIN95: return "win95";
    case NODE_TYPE_NT_WORKSTATION: return "workstation";
    case NODE_TYPE_NT_SERVER: return "server";
    default: return "unknown";
  }
}

void PrintHeader() {
  // The column widths must match those in PrintFacts, or headings and values drift apart.
  std::printf("%-15s %-8s %-16s %-21s %-6s %-11s %5s %10s\n", "NAME", "CLID", "PERMACLID",
              "ADDRESS", "ANCHOR", "TYPE", "VOTES", "INSTANCE");
}

void PrintFacts(const DNodeFacts& facts) {
  std::printf("%-15s %-8s %-16s %-21s %-6s %-11s %5u %10u\n",
              platform::TerminalSafe(facts.NodeNameCStr()).c_str(),
              facts.Clid().ToText().c_str(), facts.PermaClid().ToText().c_str(),
              facts.NetAddr().ToText().c_str(), facts.IsAnchor() ? "yes" : "no",
              TypeName(facts.Type()), facts.VoteCount(), facts.DbInstance());
}

nlohmann::ordered_json FactsJson(const DNodeFacts& facts) {
  return {{"name", facts.NodeName()},
          {"clid", facts.Clid().ToText()},
          {"permaclid", facts.PermaClid().ToText()},
          {"address", facts.NetAddr().ToText()},
          {"anchor", facts.IsAnchor()},
          {"type", TypeName(facts.Type())},
          {"votes", facts.VoteCount()},
          {"directory_instance", facts.DbInstance()}};
}

int FindAnchor(DConmanClient& client, const std::string& cloud, bool json) {
  DClid anchor;
  DNetAddr address;
  if (const ClStatus status = client.FindAnchor(cloud, &anchor, &address); !status.IsSuccess()) {
    return Failed("no anchor of " + cloud + " answered", status);
  }
  if (json) {
    PrintJson({{"cloud", cloud}, {"clid", anchor.ToText()}, {"address", address.ToText()}});
  } else {
    std::printf("anchor %s at %s\n", anchor.ToText().c_str(), address.ToText().c_str());
  }
  return kExitOk;
}

// The names from one anchor, then each node's facts from the same anchor.
int List(DConmanClient& client, const std::string& cloud, bool json) {
  DNetAddr anchor;
  std::vector<std::string> names;
  uint32_t instance = 0;
  if (const ClStatus status = client.ListNames(cloud, &names, &instance, &anchor);
      !status.IsSuccess()) {
    return Failed("cannot list " + cloud, status);
  }
  nlohmann::ordered_json document = {{"cloud", cloud},
                              {"directory_instance", instance},
                              {"answered_by", anchor.ToText()},
                              {"nodes", nlohmann::ordered_json::array()}};
  if (!json) {
    std::printf("cloud %s, directory instance %u, %zu nodes, answered by %s\n",
                platform::TerminalSafe(cloud).c_str(), instance, names.size(),
                anchor.ToText().c_str());
    PrintHeader();
  }
  int result = kExitOk;
  for (const std::string& name : names) {
    DNodeFacts facts;
    if (const ClStatus status = client.GetFactsByName(cloud, name, &facts, &anchor);
        !status.IsSuccess()) {
      result = Failed("no facts of " + name, status);
    } else if (json) {
      document["nodes"].push_back(FactsJson(facts));
    } else {
      PrintFacts(facts);
    }
  }
  if (json) PrintJson(document);
  return result;
}

int Facts(DConmanClient& client, const std::vector<std::string>& words, bool json) {
  const std::string& cloud = words[1];
  DNetAddr anchor;
  DNodeFacts facts;
  ClStatus status;
  if (words.size() == 4) {
    if (words[2] != "--clid") return Usage("facts takes NODE or --clid X.Y");
    const std::optional<DClid> clid = ParseClid(words[3]);
    if (!clid) return Usage("not an identifier");
    status = client.GetFactsByClid(cloud, *clid, &facts, &anchor);
  } else {
    status = client.GetFactsByName(cloud, words[2], &facts, &anchor);
  }
  if (!status.IsSuccess()) return Failed("no facts of " + words.back(), status);
  if (json) {
    PrintJson(FactsJson(facts));
    return kExitOk;
  }
  PrintHeader();
  PrintFacts(facts);
  return kExitOk;
}

}  // namespace

int CloudCommand(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage("bad option value");
  const std::vector<std::string>& words = options.words;
  if (const std::optional<std::string> error = CheckWords(words)) return Usage(*error);
  DConmanClient client = MakeClient(options);
  if (const ClStatus error = client.StartError(); !error.IsSuccess()) {
    return Failed("no socket", error);
  }
  if (words[0] == "find-anchor") return FindAnchor(client, words[1], options.json);
  if (words[0] == "list") return List(client, words[1], options.json);
  return Facts(client, words, options.json);
}

}  // namespace tools
