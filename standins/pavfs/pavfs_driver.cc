/*
 * Answers one control block about the pooled drives. AnswerPavfsControl checks the control code
 * and the block size, has the block parsed, and passes it to Act, which answers a drive query from
 * the folders on disk or logs a security request.
 */
#include "standins/pavfs/pavfs_driver.h"

#include <sys/stat.h>

#include <cctype>

#include "common/pavfs_request.h"
#include "platform/device.h"
#include "platform/syscall.h"

namespace {

bool IsMounted(char letter) {
  struct stat facts {};
  return stat(PooledDriveFolder(letter).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

uint32_t QueryDrive(std::span<std::byte> buffer, char asked) {
  // isalpha and toupper are undefined for a negative char, hence the unsigned copy. A query for
  // 'd' is answered as drive D.
  const unsigned char letter = static_cast<unsigned char>(asked);
  if (!std::isalpha(letter)) return kPavfsNotMounted;
  const char drive = static_cast<char>(std::toupper(letter));
  if (!IsMounted(drive)) return kPavfsNotMounted;
  return WriteQueryDriveAnswer(buffer, PavfsFileSetName(drive), PooledDriveFolder(drive)) ? 0 : kPavfsBadRequest;
}

uint32_t Act(const PavfsRequest& request, std::span<std::byte> buffer,
             const std::function<void(const std::string&)>& log) {
  if (request.function == PAVFS_API_QUERY_DRIVE) return QueryDrive(buffer, request.letter);
  log(std::string(request.bypass ? "bypass security: " : "restore security: ").append(request.path));
  return 0;
}

}  // namespace

std::string PavfsFileSetName(char letter) { return std::string("TREVEL_").append(1, letter); }

uint32_t AnswerPavfsControl(uint32_t code, std::span<std::byte> buffer,
                            const std::function<void(const std::string&)>& log) {
  if (code != IOCTL_PAVFS_API) return platform::kErrorInvalidFunction;
  if (buffer.size() < sizeof(PavfsApiBlock)) return platform::kErrorInvalidParameter;
  PavfsRequest request;
  uint32_t status = kPavfsBadRequest;
  if (ParsePavfsRequest(buffer, &request)) status = Act(request, buffer, log);
  // The driver's status goes into the block, so a block that did not parse still completes with
  // device status 0.
  WriteAnswerStatus(buffer, status);
  return 0;
}
