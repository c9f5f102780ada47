// The stand-in pooled file system driver's answers: drive letter L is mounted when the folder
// drives/<L> exists in the machine root, and its file set is named after the letter with that
// folder as its root; a security bypass is written to the driver's log and changes no
// permission on Linux. Only the letters A to Z name drives.
// Safe for concurrent use: every answer reads the file system afresh; `log` must be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The file set name of drive `letter`.
std::string PavfsFileSetName(char letter);

// Answers one device control in place: the device's status (0, or kErrorInvalidFunction for
// another control code) with the driver's status in the block; a block that cannot be read is
// answered with kPavfsBadRequest.
uint32_t AnswerPavfsControl(uint32_t code, std::span<std::byte> buffer,
                            const std::function<void(const std::string&)>& log);
