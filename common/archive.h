// CLArchive: the framework's archive of single-byte strings and 32-bit numbers on an open file,
// loading or storing through a buffer. A string is its length (one byte below 0xFF; else 0xFF
// and a 16-bit word below 0xFFFE; else 0xFF, 0xFFFF and a 32-bit word) and its bytes, with no
// terminator; numbers are little-endian. A failure (a short file, a read or write error, a
// length beyond the file) is sticky: later operations do nothing, and Ok() tells.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CLArchive {
 public:
  enum class Mode { kLoad, kStore };
  static constexpr size_t kBufferSize = 4096;
  // The longest string a load accepts.
  static constexpr uint32_t kMaxStringLength = 1u << 20;

  // Borrows `fd` for the archive's life; it works from the file's current offset.
  CLArchive(int fd, Mode mode);

  bool IsStoring() const { return m_mode == Mode::kStore; }
  bool Ok() const { return m_ok; }

  void Write(const std::string& text);
  void Write(int32_t value);
  void Read(std::string* text);
  void Read(int32_t* value);
  // Stores what the buffer holds. False when the archive failed.
  bool Flush();

 private:
  void Put(const void* bytes, size_t size);
  bool Get(void* bytes, size_t size);
  bool Fill();
  template <typename T>
  T GetWord();

  int m_fd;
  Mode m_mode;
  bool m_ok = true;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0;  // loading: the next byte to hand out of m_buffer
};
