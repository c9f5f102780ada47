// The cloud this node was set up for, as setup tools and start-up record it under
// Engine\Parameters: its name and its identifier, for the programs beside the configuration
// manager that need to know them (the engine, the diagnostics server, the product API).
// Safe for concurrent use: every read opens its own key.
#pragma once

#include <string>

#include "node/ids.h"

// "CloudName"; empty for none.
std::string ConfiguredCloudName();

// "CloudId"; the null identifier when missing or not 8 bytes.
DCloudId ConfiguredCloudId();
