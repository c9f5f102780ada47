/*
 * Logs each step and sends loading and storing down one path: RunArchive rewinds the file, lets
 * Serialize pass the fields through a fresh archive and reports whether that worked.
 */
#include "common/mfc_admin_data.h"

#include <unistd.h>

#include "common/logprintf.h"
#include "platform/syscall.h"

CLMFCAdminData::CLMFCAdminData(const std::string& fileName) : CLAdminData(fileName) {
  LogPrintf("CLMFCAdminData::CLMFCAdminData(%s)", fileName.c_str());
}

CLMFCAdminData::~CLMFCAdminData() {
  LogPrintf("CLMFCAdminData::~CLMFCAdminData");
  CancelPendingClose();
}

void CLMFCAdminData::Open(bool create) {
  LogPrintf("CLMFCAdminData::Open");
  CLAdminData::Open(create);
}

void CLMFCAdminData::Close() {
  LogPrintf("CLMFCAdminData::Close");
  CLAdminData::Close();
}

void CLMFCAdminData::Load() {
  LogPrintf("CLMFCAdminData::Load");
  if (!RunArchive(CLArchive::Mode::kLoad)) LogPrintf("caught exception loading");
}

void CLMFCAdminData::Store() {
  LogPrintf("CLMFCAdminData::Store");
  if (!RunArchive(CLArchive::Mode::kStore)) LogPrintf("caught exception storing");
}

bool CLMFCAdminData::RunArchive(CLArchive::Mode mode) {
  // An earlier load or store leaves the offset further on; a successful seek to the start returns
  // 0.
  if (platform::NoteSysFailure(lseek(FileHandle(), 0, SEEK_SET) != 0, "lseek")) return false;
  CLArchive archive(FileHandle(), mode);
  Serialize(archive);
  // Storing must flush, as the last bytes, fewer than a full buffer, have not been written yet.
  return mode == CLArchive::Mode::kStore ? archive.Flush() : archive.Ok();
}
