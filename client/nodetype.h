// The node type of this host, from the operating system. Linux counts as the NT family, so the
// "ProductType" value under HKLM\SYSTEM\CurrentControlSet\Control\ProductOptions decides it.
// Safe for concurrent use.
#pragma once

#include <cstdint>

// "WinNT" gives NODE_TYPE_NT_WORKSTATION, "ServerNT" and "LanmanNT" NODE_TYPE_NT_SERVER, without
// regard to case; any other text, or none (null), NODE_TYPE_UNKNOWN.
uint32_t NodeTypeFromProductType(const char* productType);

uint32_t NodeTypeOfThisHost();
