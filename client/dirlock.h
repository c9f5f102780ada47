// DNodeDirLock: the lock that keeps programs apart while one of them edits a node's directory.
// Creating the key NodeDirectoryLock under the engine component key is the lock (key creation is
// atomic across processes); the key records the holder's program name ("Owner") and computer name
// ("FromNode"), so a later start of the same program on the same node can clear what it left.
// Thread-compatible: callers synchronise (the directory store takes it only under its own mutex).
#pragma once

#include <string>

#include "service/status_type.h"

class DNodeDirLock {
 public:
  static constexpr char kKeyName[] = "NodeDirectoryLock";
  static constexpr char kOwnerValue[] = "Owner";
  static constexpr char kFromNodeValue[] = "FromNode";

  // `machine` names the computer whose registry holds the lock (cut to 15 characters); empty is
  // this one. Another computer's registry is reached through CLRegKey's remote open, which has no
  // transport on this platform yet: for another machine Acquire fails and IsMine is false.
  explicit DNodeDirLock(std::string machine = {});

  // CLSTATUS_SUCCESS when this call created the key and recorded the holder; CLSTATUS_NODEDIR_BUSY
  // when the key existed (the lock is held) or another program's registry write outlasted the
  // wait for it. Otherwise the registry could not be opened or written, and its error is returned
  // as a Win32 status (ERROR_DISK_FULL on a full disk); nothing is then left behind.
  ClStatus Acquire();
  // Deletes the key, whoever holds it. CLSTATUS_SUCCESS once it is gone (or was never there);
  // otherwise it stays, with the status Acquire would give for the same registry failure.
  ClStatus Release();
  // The key exists and names this program on this computer, both compared without regard to case.
  bool IsMine() const;
  // The key exists and names no holder (no Owner value, or an empty one): whoever created it
  // ended before recording itself, so nobody would ever release it.
  bool IsOwnerless() const;

 private:
  const char* Machine() const { return m_machine.empty() ? nullptr : m_machine.c_str(); }

  std::string m_machine;
};
