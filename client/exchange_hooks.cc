/*
 * Swaps one unowned pointer atomically; the client constructor's default argument reads it at each
 * construction.
 */
#include "client/exchange_hooks.h"

#include <atomic>

namespace {
std::atomic<const DExchangeHooks*> g_installed{nullptr};
}  // namespace

void InstallExchangeHooks(const DExchangeHooks* hooks) { g_installed.store(hooks); }

const DExchangeHooks* InstalledExchangeHooks() { return g_installed.load(); }
