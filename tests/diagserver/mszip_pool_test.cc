// The MSZIP pool's blocks as a reader takes them: each one is "CK" and a whole deflate stream that
// ends where the block ends and inflates to the block's input, with the block before it in its
// folder as history (none for a folder's first); they come back in the order handed in, the same
// bytes on any number of threads, across runs, short blocks at folder ends and data that does
// not compress.
#include "diagserver/cab/mszip_pool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagserver/cab/cab_format.h"
#include "tests/diagserver/cab_check.h"

namespace harrowd {
namespace {

using Folder = std::vector<std::string>;  // the inputs of its blocks

// Folders of several runs and of one block, each ending with a short block but one; log text,
// and random bytes that come out larger than they went in.
std::vector<Folder> Folders() {
  const auto blocks = [](size_t count, size_t last, bool random, unsigned seed) {
    Folder folder;
    for (size_t i = 0; i < count; ++i) {
      const size_t size = i + 1 == count ? last : cab::kMaxBlockInput;
      folder.push_back(random ? testsupport::RandomBytes(size, seed + i)
                              : testsupport::LogText(size, seed + i));
    }
    return folder;
  };
  return {blocks(3 * kRunBlocks + 2, 1000, false, 10), blocks(1, 77, false, 50),
          blocks(kRunBlocks + 1, cab::kMaxBlockInput, true, 60),
          blocks(2 * kRunBlocks, 5, false, 70)};
}

// Every block of `folders` through a pool of `threads`, in the order they come back.
std::vector<std::string> Compress(int threads, const std::vector<Folder>& folders) {
  std::unique_ptr<MszipPool> pool;
  EXPECT_TRUE(MszipPool::Make(threads, kDefaultCabLevel, kDefaultCabMemLevel, &pool).ok());
  std::vector<std::string> out;
  const auto takeOldest = [&] {
    const MszipBlock& block = pool->Oldest();
    EXPECT_TRUE(block.status.ok());
    EXPECT_LE(block.size, pool->MaxBlockBytes());
    out.emplace_back(block.Bytes().begin(), block.Bytes().end());
    pool->Release();
  };
  for (const Folder& folder : folders) {
    for (size_t i = 0; i < folder.size(); ++i) {
      if (pool->Full()) takeOldest();
      MszipBlock& block = pool->Next();
      std::memcpy(block.input.data(), folder[i].data(), folder[i].size());
      pool->Hand(folder[i].size(), i == 0, i + 1 == folder.size());
    }
  }
  while (pool->InFlight() > 0) takeOldest();
  return out;
}

// What the block inflates to with `history` as the reader's window; "" with `why` set when it
// is not "CK" and one whole deflate stream that ends at the block's end.
std::string Inflate(const std::string& block, const std::string& history, std::string* why) {
  if (block.compare(0, 2, "CK") != 0) {
    *why = "no CK";
    return "";
  }
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) {
    *why = "inflateInit2";
    return "";
  }
  std::string out(cab::kMaxBlockInput + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data())) + 2;
  stream.avail_in = static_cast<uInt>(block.size() - 2);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool dictionary =
      history.empty() ||
      inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(history.data()),
                           static_cast<uInt>(history.size())) == Z_OK;
  const int result = dictionary ? inflate(&stream, Z_FINISH) : Z_NEED_DICT;
  out.resize(out.size() - stream.avail_out);
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || left != 0) {
    *why = "inflate " + std::to_string(result) + ", " + std::to_string(left) + " bytes left";
    return "";
  }
  return out;
}

TEST(MszipPoolTest, EveryBlockInflatesWithItsHistoryAndTheThreadsChangeNoByte) {
  const std::vector<Folder> folders = Folders();
  const std::vector<std::string> oneThread = Compress(1, folders);
  size_t index = 0;
  for (const Folder& folder : folders) {
    for (size_t i = 0; i < folder.size(); ++i, ++index) {
      SCOPED_TRACE("block " + std::to_string(index));
      ASSERT_LT(index, oneThread.size());
      std::string why;
      EXPECT_EQ(Inflate(oneThread[index], i > 0 ? folder[i - 1] : "", &why), folder[i]) << why;
    }
  }
  EXPECT_EQ(oneThread.size(), index);
  for (int threads : {2, 5}) {
    EXPECT_TRUE(Compress(threads, folders) == oneThread) << threads << " threads";
  }
}

}  // namespace
}  // namespace harrowd
