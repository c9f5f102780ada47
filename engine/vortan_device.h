// The engine device as its callers reach it: the process's one reference-counted connection to
// "\\.\Vortan.VXD" (the configuration manager) or "\\.\Vortan" (other programs), one request
// packet per device control, the wait for the next engine event and the caller registration.
// Each returns success, a status of service/status.h, or the Win32 error of the device control.
// Safe for concurrent use: requests from any number of threads are in flight together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/device.h"
#include "service/status.h"
#include "wire/vortan_wire.h"

// Opens the device, or only counts when this process has it open. A missing device gives
// CLSTATUS_VORTAN_NOT_FOUND with `vxdName` and CLSTATUS_VORTAN_NOT_RUNNING without; any other
// failure gives CLSTATUS_VORTAN_WONT_START with `vxdName` and the Win32 error without.
ClStatus OpenVortanDevice(bool vxdName);
// Counts down; the connection closes when the count falls below its start.
ClStatus CloseVortanDevice();

// One request: builds the packet (BuildEnginePacket), sends it with the request control and, on
// success, copies the returned part of the out area back into `outBuffer`. A packet that cannot
// be allocated gives CLSTATUS_OUT_OF_MEMORY; refused parameters are refused before the device
// is asked.
ClStatus VortanEngineRequest(uint32_t code, std::span<const std::byte> data, bool hasOutArea,
                             std::span<std::byte> outBuffer = {});

// Waits for the next engine event. With `cancel`, its Cancel ends the wait with
// platform::kErrorOperationAborted.
ClStatus VortanWaitEvent(EngineEventRecord* record, platform::DeviceCancel* cancel);

// Registers (kCallerConfigManager) or withdraws (kCallerWithdraw) this process as the engine's
// configuration manager.
ClStatus VortanRegisterCaller(uint32_t value);
