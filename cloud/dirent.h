// One entry of the node directory in the registry: the key NodeDirectory\<node name> under the
// engine component key with the values Clid, PermaClid, NetAddr, Anchor, Type and Votes, which the
// engine reads too. Reading applies the validity rules of an entry value by value; writing refuses
// an entry that would not read back as valid.
// Safe for concurrent use: every call opens its own keys and the registry serialises.
#pragma once

#include "node/startup_mode.h"

#include <cstdint>
#include <string_view>

#include "node/nodefacts.h"
#include "service/status_type.h"

class CLRegKey;

// Keys and values of the directory, below the engine component key.
inline constexpr char kNodeDirectoryKey[] = "NodeDirectory";
inline constexpr char kReverseNodeDirKey[] = "ReverseNodeDir";  // volatile
inline constexpr char kDirectoryInstanceValue[] = "DirectoryInstance";  // REG_DWORD

// Values of one entry.
inline constexpr char kEntryClid[] = "Clid";            // REG_BINARY, 4 bytes, LSB first
inline constexpr char kEntryPermaClid[] = "PermaClid";  // REG_BINARY, 8 bytes, LSB first
inline constexpr char kEntryNetAddr[] = "NetAddr";      // REG_BINARY, the 18-byte address form
inline constexpr char kEntryAnchor[] = "Anchor";        // REG_DWORD, 0 or 1
inline constexpr char kEntryType[] = "Type";            // REG_DWORD, a node type
inline constexpr char kEntryVotes[] = "Votes";          // REG_DWORD, anchors only

// A name that can be an entry's key: 1 to 15 bytes and no "\", which would reach another key.
bool IsEntryName(std::string_view name);

// Fills `out` (instance 0), the name first, from the entry `name`. Success when every value was
// valid; CLSTATUS_ILLEGALDIRENT when one was not (the record then holds the fallback of each bad
// value); CLSTATUS_SYNTAX_ERROR for a name that cannot be an entry's, CLSTATUS_UNKNOWN_NODE when
// there is no such entry, CLSTATUS_UNKNOWN when it cannot be opened.
ClStatus ReadEntry(std::string_view name, DNodeFacts* out);
// The same below an open NodeDirectory key.
ClStatus ReadEntryUnder(const CLRegKey& directory, std::string_view name, DNodeFacts* out);

// Writes the entry named by the facts, its key and values in one registry transaction: a failure,
// or the end of the program midway, leaves the entry as it was. With `createNew` the entry must
// not exist (CLSTATUS_ALREADYMEMBER). CLSTATUS_SYNTAX_ERROR for a bad name,
// CLSTATUS_ILLEGALDIRENT for facts that are not a valid entry (nothing is written),
// CLSTATUS_REGWRITE when the registry refuses.
ClStatus WriteEntry(const DNodeFacts& facts, bool createNew);

// CLSTATUS_SYNTAX_ERROR for a bad name, CLSTATUS_NOTMEMBER when there is no such entry,
// CLSTATUS_REGWRITE when it cannot be deleted.
ClStatus DeleteEntry(std::string_view name);
