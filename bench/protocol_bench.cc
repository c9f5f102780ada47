// The message format's cost per message: building and reading a CMMSG_LIST_NAMES reply that
// carries 64 node names (the largest list a cloud produces), and a directory notice carrying one
// node's facts (the message every node decodes on each directory change).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "wire/protocol.h"

namespace {

constexpr int kNames = 64;
const DClid kAnchor = DClid::FromValue(0);

std::vector<std::string> NodeNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "WORKSTATION-%02d", i);
    names.emplace_back(name);
  }
  return names;
}

DNodeFacts Facts() {
  DNodeFacts facts;
  facts.SetAnchor(true);
  facts.SetClid(DClid::FromValue(5));
  facts.SetPermaClid(DPermaClid::FromValue(0x332211C9A0001234));
  facts.SetNetAddr(DNetAddr::Inet(6, {10, 1, 2, 3}, 7358));
  facts.SetNodeName("WORKSTATION-05");
  facts.SetDbInstance(41);
  facts.SetType(NODE_TYPE_NT_WORKSTATION);
  facts.SetVotes(VOTES_ANCHOR_MARK | 1);
  return facts;
}

std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Built as the request processor builds it: sized from the request, standard reply elements,
// then one element per name.
std::vector<uint8_t> EncodeListNames(const std::vector<std::string>& names) {
  DConmanMsg reply = DConmanMsg::Transmit(ReplyBufferSize(4096), ReplyTag(CMMSG_LIST_NAMES),
                                          kAnchor, 7);
  reply.AppendString(ELEM_CLOUD_NAME, "Sales");
  reply.AppendU32(ELEM_DIR_INSTANCE, 41);
  reply.AppendU16(ELEM_BUFFER_SIZE, 0);
  for (const std::string& name : names) reply.AppendString(ELEM_NODE_NAME, name);
  return Copy(reply.Finish());
}

std::vector<uint8_t> EncodeNotice(const DNodeFacts& facts) {
  DConmanMsg notice = DConmanMsg::Transmit(kNoticeCapacity, CMMSG_NODE_ADDED, kAnchor, 0);
  notice.AppendString(ELEM_CLOUD_NAME, "Sales");
  notice.AppendCloudId(ELEM_CLOUD_ID, DCloudId(0x01D0A0B0C0D0E0F0));
  notice.AppendFacts(ELEM_NODE_FACTS, facts);
  return Copy(notice.Finish());
}

// A fresh receive buffer per datagram, sized as a requester sizes it, as the receive loop does.
DConmanMsg Received(const std::vector<uint8_t>& datagram) {
  DConmanMsg msg = DConmanMsg::Receive(ReplyBufferSize(static_cast<uint32_t>(datagram.size())));
  std::copy(datagram.begin(), datagram.end(), msg.ReceiveBuffer().begin());
  return msg;
}

void BM_EncodeListNamesReply(benchmark::State& state) {
  const std::vector<std::string> names = NodeNames();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> datagram = EncodeListNames(names);
    bytes = datagram.size();
    benchmark::DoNotOptimize(datagram.data());
  }
  state.counters["datagram_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_EncodeListNamesReply);

// Validation, the standard reply elements, then every name in order with continued reads.
void BM_DecodeListNamesReply(benchmark::State& state) {
  const std::vector<uint8_t> datagram = EncodeListNames(NodeNames());
  for (auto _ : state) {
    DConmanMsg msg = Received(datagram);
    if (!msg.ValidateReceivedMessage(datagram.size())) state.SkipWithError("invalid");
    std::string cloud;
    uint32_t instance = 0;
    uint16_t needed = 0;
    if (!msg.GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &cloud) ||
        !msg.GetU32(true, ELEM_DIR_INSTANCE, &instance) ||
        !msg.GetU16(true, ELEM_BUFFER_SIZE, &needed)) {
      state.SkipWithError("standard elements missing");
    }
    int count = 0;
    std::string name;
    for (bool first = true; msg.GetString(first, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &name);
         first = false) {
      ++count;
    }
    if (count != kNames) state.SkipWithError("names missing");
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_DecodeListNamesReply);

void BM_EncodeFactsNotice(benchmark::State& state) {
  const DNodeFacts facts = Facts();
  for (auto _ : state) {
    const std::vector<uint8_t> datagram = EncodeNotice(facts);
    benchmark::DoNotOptimize(datagram.data());
  }
}
BENCHMARK(BM_EncodeFactsNotice);

// What every node does with a notice: validate, check cloud name and identifier, read the facts.
void BM_DecodeFactsNotice(benchmark::State& state) {
  const std::vector<uint8_t> datagram = EncodeNotice(Facts());
  for (auto _ : state) {
    DConmanMsg msg = Received(datagram);
    if (!msg.ValidateReceivedMessage(datagram.size())) state.SkipWithError("invalid");
    std::string cloud;
    DCloudId id;
    DNodeFacts facts;
    if (!msg.GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &cloud) ||
        !msg.GetCloudId(true, ELEM_CLOUD_ID, &id) || !msg.GetFacts(true, ELEM_NODE_FACTS, &facts)) {
      state.SkipWithError("elements missing");
    }
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(BM_DecodeFactsNotice);

}  // namespace

BENCHMARK_MAIN();
