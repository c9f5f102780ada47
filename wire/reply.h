// The replies the request thread builds: the standard reply to a request, sized from the
// requester's ELEM_BUFFER_SIZE, and the identifier and name lists cut to that size, with the size
// the whole answer needs reported back in ELEM_BUFFER_SIZE so that the requester can ask again.
// Thread-compatible: callers synchronise (pure functions over caller-owned messages).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "node/clid.h"
#include "node/ids.h"
#include "wire/protocol.h"

// The standard reply to `request`: capacity from its ELEM_BUFFER_SIZE, the reply tag, `sender`
// and the request's ELEM_SEQUENCE (none when it had none), then ELEM_CLOUD_NAME `cloud`,
// ELEM_DIR_INSTANCE `instance` and ELEM_BUFFER_SIZE 0. Nothing when it cannot be built.
std::optional<DConmanMsg> BuildReply(DConmanMsg& request, DClid sender, const DCloudName& cloud,
                                     uint32_t instance);

// Appends ELEM_CLID_LIST with the leading identifiers that fit the reply. When some are left
// out, ELEM_BUFFER_SIZE becomes the capacity plus 4 for each left out plus 4.
void AppendClidList(DConmanMsg* reply, std::span<const DClid> clids);

// Appends one ELEM_NODE_NAME per name while they fit. From the first name that does not fit,
// each name left out adds its element size to ELEM_BUFFER_SIZE, which starts at the capacity.
// A name that has no wire form (not UTF-8) is left out without counting.
void AppendNameList(DConmanMsg* reply, std::span<const std::string> names);
