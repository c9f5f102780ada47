// CLMFCAdminData: administration data kept as an archive (common/archive.h). Loading and storing
// rewind the open file and run the derived class's Serialize on an archive that loads or stores;
// a failed archive is logged and otherwise ignored, as the data then simply keeps its values.
// Safe for concurrent use as CLAdminData is; Serialize runs under its process-wide lock.
#pragma once

#include <string>

#include "common/admin_data.h"
#include "common/archive.h"

class CLMFCAdminData : public CLAdminData {
 public:
  explicit CLMFCAdminData(const std::string& fileName);
  ~CLMFCAdminData() override;

  void Open(bool create) override;
  void Close() override;

 protected:
  void Load() override;
  void Store() override;
  // Reads or writes every field, in the file's order, as the archive's mode says.
  virtual void Serialize(CLArchive& archive) = 0;

 private:
  // Rewinds the file and runs Serialize; false when the archive failed.
  bool RunArchive(CLArchive::Mode mode);
};
