/*
 * Classifies the host by comparing one registry string without regard to case. NodeTypeOfThisHost
 * only fetches the text; the whole decision lies in NodeTypeFromProductType.
 */
#include "client/nodetype.h"

#include <strings.h>

#include "common/regkey.h"
#include "node/nodefacts.h"

namespace {

constexpr char kProductOptionsKey[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

bool Is(const char* text, const char* name) { return strcasecmp(text, name) == 0; }

}  // namespace

uint32_t NodeTypeFromProductType(const char* productType) {
  // strcasecmp must not receive null, so an absent text is settled before the comparisons.
  if (!productType) return NODE_TYPE_UNKNOWN;
  if (Is(productType, "WINNT")) return NODE_TYPE_NT_WORKSTATION;
  if (Is(productType, "SERVERNT") || Is(productType, "LANMANNT")) return NODE_TYPE_NT_SERVER;
  return NODE_TYPE_UNKNOWN;
}

uint32_t NodeTypeOfThisHost() {
  CLRegKey key(kProductOptionsKey, RK_ROOT_MACHINE, RK_READ);
  return NodeTypeFromProductType(key.ReadString("ProductType", nullptr));
}
