/*
 * Turns strings and 32-bit numbers into bytes and back through one 4096-byte buffer over a
 * borrowed descriptor. Storing gathers bytes in Put, which writes them out whenever the buffer is
 * full; a shorter rest reaches the file only through a final call of Flush, as no destructor
 * writes it. Loading hands bytes out through Get, which refills the buffer once it is used up. The
 * first failure clears m_ok, which ends the loops on both sides.
 */
#include "common/archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/syscall.h"

namespace {

constexpr uint8_t kLongLength = 0xFF;
constexpr uint16_t kWideMarker = 0xFFFE;  // a wide string follows: not ours
constexpr uint16_t kLongerLength = 0xFFFF;

}  // namespace

CLArchive::CLArchive(int fd, Mode mode) : m_fd(fd), m_mode(mode) { m_buffer.reserve(kBufferSize); }

void CLArchive::Write(const std::string& text) {
  const size_t length = text.size();
  // A length of 254 is the single byte FE, and 255 becomes FF followed by the word 00FF. 65534
  // already needs the 32-bit form, because the word FFFE is the wide marker.
  if (length < kLongLength) {
    const auto byte = static_cast<uint8_t>(length);
    Put(&byte, 1);
  } else if (length < kWideMarker) {
    const uint8_t marker = kLongLength;
    const auto word = static_cast<uint16_t>(length);
    Put(&marker, 1);
    Put(&word, 2);
  } else {
    const uint8_t marker = kLongLength;
    const uint16_t longer = kLongerLength;
    const auto dword = static_cast<uint32_t>(length);
    Put(&marker, 1);
    Put(&longer, 2);
    Put(&dword, 4);
  }
  Put(text.data(), length);
}

void CLArchive::Write(int32_t value) { Put(&value, sizeof value); }

void CLArchive::Read(std::string* text) {
  uint32_t length = GetWord<uint8_t>();
  if (length == kLongLength) length = GetWord<uint16_t>();
  // Tested before the 32-bit length is read, so that a string of 65534 bytes, whose long length
  // has the same value, is not taken for the marker.
  if (length == kWideMarker) m_ok = false;
  if (length == kLongerLength) length = GetWord<uint32_t>();
  // Keeps a damaged length from asking for gigabytes of memory below.
  if (length > kMaxStringLength) m_ok = false;
  if (!m_ok) return;
  // Filled apart, so that a file ending inside the string leaves *text as it was.
  std::string read(length, '\0');
  if (Get(read.data(), length)) *text = std::move(read);
}

void CLArchive::Read(int32_t* value) {
  const int32_t read = GetWord<int32_t>();
  if (m_ok) *value = read;
}

template <typename T>
T CLArchive::GetWord() {
  T value{};
  if (!Get(&value, sizeof value)) return T{};
  return value;
}

void CLArchive::Put(const void* bytes, size_t size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (m_ok && size > 0) {
    const size_t room = kBufferSize - m_buffer.size();
    const size_t take = size < room ? size : room;
    m_buffer.insert(m_buffer.end(), from, from + take);
    from += take;
    size -= take;
    if (m_buffer.size() == kBufferSize) Flush();
  }
}

bool CLArchive::Flush() {
  size_t written = 0;
  while (m_ok && written < m_buffer.size()) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + written, m_buffer.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is handled like an error, as the loop would otherwise repeat without progress.
    if (platform::NoteSysFailure(n <= 0, "write")) m_ok = false;
    if (n > 0) written += static_cast<size_t>(n);
  }
  m_buffer.clear();
  return m_ok;
}

bool CLArchive::Get(void* bytes, size_t size) {
  auto* to = static_cast<uint8_t*>(bytes);
  while (m_ok && size > 0) {
    // Fill overwrites the buffer, so it runs only when every byte has been handed out.
    if (m_at == m_buffer.size() && !Fill()) m_ok = false;
    if (!m_ok) break;
    const size_t have = m_buffer.size() - m_at;
    const size_t take = size < have ? size : have;
    std::memcpy(to, m_buffer.data() + m_at, take);
    m_at += take;
    to += take;
    size -= take;
  }
  return m_ok;
}

// False at the end of the file or on a read error.
bool CLArchive::Fill() {
  m_buffer.resize(kBufferSize);
  ssize_t n = 0;
  do {
    n = ::read(m_fd, m_buffer.data(), kBufferSize);
  } while (n < 0 && errno == EINTR);
  platform::NoteSysFailure(n < 0, "read");
  m_buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  m_at = 0;
  return n > 0;
}
