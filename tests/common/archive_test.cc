// The archive format against bytes written out by hand: the three length forms of a string,
// little-endian numbers, and loads that fail on a short, wide or oversized string.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/archive.h"

namespace {

// An anonymous file holding what a test stores or wants loaded.
class ArchiveFile {
 public:
  ArchiveFile() : m_file(tmpfile()) {}
  ~ArchiveFile() { fclose(m_file); }
  int Fd() const { return fileno(m_file); }
  // Seeking to the end gives the size, and pread() leaves the offset there, so a load from the
  // same descriptor has to seek back to 0 first.
  std::string Bytes() const {
    std::string all(static_cast<size_t>(lseek(Fd(), 0, SEEK_END)), '\0');
    static_cast<void>(pread(Fd(), all.data(), all.size(), 0));
    return all;
  }
  // pwrite() starts at 0 and does not cut the file, so a second, shorter Put would leave the tail
  // of the first behind it.
  void Put(const std::string& bytes) {
    static_cast<void>(pwrite(Fd(), bytes.data(), bytes.size(), 0));
    lseek(Fd(), 0, SEEK_SET);
  }

 private:
  FILE* m_file;
};

std::string Stored(const std::string& text) {
  ArchiveFile file;
  CLArchive archive(file.Fd(), CLArchive::Mode::kStore);
  archive.Write(text);
  EXPECT_TRUE(archive.Flush());
  return file.Bytes();
}

// Sizes up to 0xFE take one length byte, 0xFF to 0xFFFD take FF and two bytes, and from 0xFFFE on
// FF FF FF and four bytes follow. 0xFFFE cannot use the two-byte form, because FF FE FF marks a
// wide string.
TEST(ArchiveTest, StringsTakeTheLengthFormTheirSizeCalls) {
  EXPECT_EQ(Stored(""), std::string(1, '\0'));
  EXPECT_EQ(Stored("ab"), "\x02" "ab");
  EXPECT_EQ(Stored(std::string(0xFE, 'x')), "\xFE" + std::string(0xFE, 'x'));
  // The explicit size 3 keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(Stored(std::string(0xFF, 'x')), std::string("\xFF\xFF\x00", 3) + std::string(0xFF, 'x'));
  EXPECT_EQ(Stored(std::string(0xFFFD, 'x')).substr(0, 3), "\xFF\xFD\xFF");
  EXPECT_EQ(Stored(std::string(0xFFFE, 'x')).substr(0, 7), std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7));
}

TEST(ArchiveTest, WhatIsStoredLoadsBack) {
  ArchiveFile file;
  const std::string longer(70000, 'y');
  {
    CLArchive archive(file.Fd(), CLArchive::Mode::kStore);
    archive.Write(std::string("NODE1"));
    archive.Write(int32_t{-600});
    archive.Write(longer);
    ASSERT_TRUE(archive.Flush());
  }
  // One length byte, five letters and four number bytes make 10; -600 is 0xFFFFFDA8, stored low
  // byte first as A8 FD FF FF.
  EXPECT_EQ(file.Bytes().substr(0, 10), std::string("\x05NODE1\xA8\xFD\xFF\xFF", 10));
  lseek(file.Fd(), 0, SEEK_SET);
  CLArchive archive(file.Fd(), CLArchive::Mode::kLoad);
  std::string name, text;
  int32_t number = 0;
  archive.Read(&name);
  archive.Read(&number);
  archive.Read(&text);
  EXPECT_TRUE(archive.Ok());
  EXPECT_EQ(name, "NODE1");
  EXPECT_EQ(number, -600);
  EXPECT_EQ(text, longer);
}

TEST(ArchiveTest, LoadsOfDamagedDataFailAndKeepTheValues) {
  // The string cut short announces 5 bytes and has 3; the last entry announces 0x00200000 bytes
  // and has none.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"string cut short", "\x05NOD"},
      {"length word cut short", "\xFF\x01"},
      {"wide string marker", std::string("\xFF\xFE\xFF\x02\x00\x00\x00", 7)},
      {"length beyond the limit", std::string("\xFF\xFF\xFF\x00\x00\x20\x00", 7)},
  };
  for (const auto& c : cases) {
    ArchiveFile file;
    file.Put(c.bytes);
    CLArchive archive(file.Fd(), CLArchive::Mode::kLoad);
    std::string text = "kept";
    archive.Read(&text);
    EXPECT_FALSE(archive.Ok()) << c.what;
    EXPECT_EQ(text, "kept") << c.what;
  }
}

}  // namespace
