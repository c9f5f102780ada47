/*
 * Packs addresses into the fixed 18-byte form and reads them back. Fields are assembled byte by
 * byte at fixed offsets, so the result depends on neither host byte order nor alignment. The
 * stored length is plain data that may exceed the 14 bytes present, which is why the readers clamp
 * or test it before using it as a count.
 */
#include "service/addr_form.h"

#include <algorithm>
#include <cstdio>

#include "platform/assert.h"

namespace {

// Offsets inside the form.
constexpr size_t kLengthAt = 0;
constexpr size_t kFamilyAt = 2;
constexpr size_t kDataAt = 4;
constexpr size_t kPortAt = kDataAt;
constexpr size_t kIpAt = kDataAt + 2;
static_assert(kDataAt + kAddrFormDataSize == kAddrFormSize);

uint16_t LittleU16(const AddrForm& form, size_t at) {
  return static_cast<uint16_t>(form[at] | form[at + 1] << 8);
}

void PutLittleU16(AddrForm* form, size_t at, uint16_t value) {
  (*form)[at] = static_cast<uint8_t>(value);
  (*form)[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Port and address are read whatever the family and length say, so a caller must check those
// before relying on them.
InetAddrView ViewAddrForm(const AddrForm& form) {
  InetAddrView view;
  view.length = LittleU16(form, kLengthAt);
  view.family = LittleU16(form, kFamilyAt);
  // High byte first, unlike the two fields before it: 1C BE is port 7358.
  view.port = static_cast<uint16_t>(form[kPortAt] << 8 | form[kPortAt + 1]);
  std::copy_n(form.begin() + kIpAt, 4, view.ip.begin());
  return view;
}

// The length is stored as given and does not limit what is written; port and address are always
// filled in.
AddrForm MakeInetAddrForm(uint16_t length, Ipv4Bytes ip, uint16_t port) {
  AddrForm form{};
  PutLittleU16(&form, kLengthAt, length);
  PutLittleU16(&form, kFamilyAt, kAddrFamilyInet);
  form[kPortAt] = static_cast<uint8_t>(port >> 8);
  form[kPortAt + 1] = static_cast<uint8_t>(port);
  std::copy(ip.begin(), ip.end(), form.begin() + kIpAt);
  return form;
}

AddrForm MakeAddrForm(uint16_t family, std::span<const uint8_t> data) {
  TREVEL_ASSERT_F(data.size() <= kAddrFormDataSize, "length=%zu", data.size());
  AddrForm form{};
  PutLittleU16(&form, kLengthAt, static_cast<uint16_t>(data.size()));
  PutLittleU16(&form, kFamilyAt, family);
  std::copy(data.begin(), data.end(), form.begin() + kDataAt);
  return form;
}

// A stored length of 20 yields 14 bytes. The span points into the form, which must outlive it.
std::span<const uint8_t> AddrFormData(const AddrForm& form) {
  const size_t length = std::min<size_t>(LittleU16(form, kLengthAt), kAddrFormDataSize);
  return {form.data() + kDataAt, length};
}

bool AddrFormFromBytes(std::span<const uint8_t> bytes, AddrForm* out) {
  if (bytes.size() > kAddrFormSize) return false;
  // Clears what a shorter value would otherwise leave behind from the form's earlier content.
  out->fill(0);
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}

bool IsValidInetAddr(const AddrForm& form) {
  const InetAddrView view = ViewAddrForm(form);
  // Six bytes are the least that hold the port (2) and the IPv4 address (4).
  return view.family == kAddrFamilyInet && view.length >= 6 && view.length <= kAddrFormDataSize;
}

// Looks only at the first octet, 224 to 239, and not at the family.
bool IsClassDAddr(const AddrForm& form) { return (form[kIpAt] & 0xF0) == 0xE0; }

// Length and family count too, so a form with length 0 but family 2 is not zero.
bool IsZeroAddr(const AddrForm& form) {
  return std::all_of(form.begin(), form.end(), [](uint8_t b) { return b == 0; });
}

std::string AddrFormText(const AddrForm& form) {
  const InetAddrView view = ViewAddrForm(form);
  if (view.length == 0) return "<null>";
  char text[40];
  if (view.family == kAddrFamilyInet) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", view.ip[0], view.ip[1], view.ip[2],
                  view.ip[3], view.port);
    return text;
  }
  // Keeps the loop below inside the form's data bytes.
  if (view.length > kAddrFormDataSize) return "???";
  std::string hex = "#";
  for (size_t i = 0; i < view.length; ++i) {
    std::snprintf(text, sizeof text, "%02x", form[kDataAt + i]);
    hex += text;
  }
  return hex;
}
