/*
 * Reduces a directory to one number by sorting pointers to its entries by clid, then running the
 * entry count and each entry's fields through a single FNV-1a hash, where field order and width
 * shape the result.
 */
#include "node/dirdigest.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

class Fnv1a {
 public:
  void Bytes(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      m_hash ^= b;
      m_hash *= kFnvPrime;
    }
  }
  void Byte(uint8_t b) { Bytes(std::span(&b, 1)); }
  // Low byte first whatever the host's byte order: 0x0102 over 2 bytes feeds 02, then 01.
  void Word(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  }
  uint64_t Value() const { return m_hash; }

 private:
  uint64_t m_hash = kFnvOffset;
};

// Every field is framed by its length, so that no two entries hash as the same byte string.
void AddEntry(const DNodeFacts& entry, Fnv1a* hash) {
  hash->Word(entry.Clid().Value(), 4);
  hash->Word(entry.PermaClid().Value(), 8);
  const std::string_view name = entry.NodeName();
  hash->Byte(static_cast<uint8_t>(name.size()));
  // Without the cast, a byte above 0x7F could reach toupper as a negative value, which is
  // undefined.
  for (const char c : name) hash->Byte(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
  const std::span<const uint8_t> address = entry.NetAddr().Data();
  hash->Word(entry.NetAddr().Family(), 2);
  hash->Byte(static_cast<uint8_t>(address.size()));
  hash->Bytes(address);
  hash->Byte(entry.IsAnchor() ? 1 : 0);
  // The stored votes, not VoteCount(): a difference in VOTES_ANCHOR_MARK alone changes the digest.
  hash->Word(entry.Votes(), 4);
}

}  // namespace

DDirDigest DirectoryDigest(std::span<const DNodeFacts> entries) {
  std::vector<const DNodeFacts*> ordered;
  ordered.reserve(entries.size());
  for (const DNodeFacts& entry : entries) ordered.push_back(&entry);
  // Entries with equal clids get no fixed order, so a repeatable digest relies on distinct clids.
  std::sort(ordered.begin(), ordered.end(), [](const DNodeFacts* a, const DNodeFacts* b) {
    return a->Clid().Value() < b->Clid().Value();
  });
  Fnv1a hash;
  hash.Word(ordered.size(), 4);
  for (const DNodeFacts* entry : ordered) AddEntry(*entry, &hash);
  return hash.Value();
}
