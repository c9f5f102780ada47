#include "diagserver/cab/cab_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "diagserver/cab/cab_format.h"
#include "diagserver/cab/mszip_pool.h"
#include "platform/unique_fd.h"

namespace harrowd {
namespace {

using cab::kMaxBlockInput;

CabStatus Fail(CabError error, int err) { return {error, err}; }

// A cabinet written under a temporary name beside its final one. Until Commit renames it, the
// temporary is removed with its owner; a committed file is its owner's to remove.
class PendingFile {
 public:
  explicit PendingFile(std::string finalPath) : m_final(std::move(finalPath)) {}
  ~PendingFile() {
    if (!m_temporary.empty() && !m_committed) ::unlink(m_temporary.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  CabStatus Create() {
    m_temporary = m_final;
    m_temporary.append(".XXXXXX");
    m_fd = platform::UniqueFd(::mkostemp(m_temporary.data(), O_CLOEXEC));
    if (!m_fd) return Fail(CabError::kCabFile, errno);
    return {};
  }

  // Writes the whole file and closes it.
  CabStatus Write(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    size_t left = head.size() + body.size();
    int index = 0;
    while (left > 0) {
      const ssize_t n = ::writev(m_fd.Get(), parts + index, 2 - index);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(CabError::kCabFile, n < 0 ? errno : EIO);
      left -= static_cast<size_t>(n);
      Advance(parts, &index, static_cast<size_t>(n));
    }
    m_fd = platform::UniqueFd();
    return {};
  }

  CabStatus Commit() {
    if (std::rename(m_temporary.c_str(), m_final.c_str()) != 0)
      return Fail(CabError::kCabFile, errno);
    m_committed = true;
    return {};
  }

  bool Committed() const { return m_committed; }
  const std::string& FinalPath() const { return m_final; }

 private:
  static void Advance(iovec* parts, int* index, size_t n) {
    while (n > 0 && n >= parts[*index].iov_len) n -= parts[(*index)++].iov_len;
    if (n > 0) {
      parts[*index].iov_base = static_cast<uint8_t*>(parts[*index].iov_base) + n;
      parts[*index].iov_len -= n;
    }
  }

  std::string m_final;
  std::string m_temporary;
  platform::UniqueFd m_fd;
  bool m_committed = false;
};

// One file of the set.
struct SetFile {
  std::string name;
  uint32_t folder = 0;  // numbered through the set
  uint32_t start = 0;   // offset of its data in its folder
  uint32_t size = 0;
  DosStamp stamp;
  uint16_t attribs = 0;
  int firstCabinet = -1;  // the cabinets that listed it first and last
  int lastCabinet = -1;
  uint64_t End() const { return uint64_t{start} + size; }
  size_t EntrySize() const { return cab::FileLayout::kFixedSize + name.size() + 1; }
};

// One folder's share of the open cabinet.
struct FolderPart {
  uint32_t folder = 0;
  uint32_t dataOffset = 0;  // of its first data record in the cabinet's data
  uint16_t blocks = 0;
};

// The open cabinet. Its records stay in memory until it closes, since its header, written first,
// lists what only its end decides; that is at most the maximum cabinet size.
struct OpenCabinet {
  int index = 0;          // in the set, from 0
  std::string prevNames;  // cabinet and disk names, each ending with its NUL
  std::string nextNames;
  std::vector<FolderPart> parts;
  std::vector<size_t> files;  // into the set's files, in listing order
  size_t fileBytes = 0;
  std::vector<uint8_t> data;
  std::optional<uint32_t> continuesAt;      // where the last folder goes on in the next cabinet
  std::optional<uint32_t> continuedFolder;  // the folder that came on from the previous cabinet
  size_t reservedBytes = 0;  // entries of the files added but not yet listed anywhere

  // The header with room for the next cabinet's names, which a full cabinet needs, and for the
  // files added that it may have to list.
  size_t HeaderSize() const {
    return cab::HeaderLayout::kSize + prevNames.size() + nextNames.size() +
           parts.size() * cab::FolderLayout::kSize + fileBytes + reservedBytes;
  }
};

// A cabinet always keeps room to end with the first byte of a split block: its record and a
// folder. A file's entry is reserved in the open cabinet when the file is added.
constexpr size_t kSplitReserve = cab::DataLayout::kFixedSize + 1 + cab::FolderLayout::kSize;
constexpr uint16_t kMaxBlocksPerFolder = 0xFFFE;
// Room taken for a cabinet's data at its start: a whole report cabinet, no more.
constexpr size_t kDataReserve = 2 << 20;
constexpr size_t kMaxRecords = 0xFFFF;

class CabWriterImpl final : public CabWriter {
 public:
  explicit CabWriterImpl(CabParams params) : m_params(std::move(params)) {}
  ~CabWriterImpl() override {
    if (!m_finished) Discard();
  }

  CabStatus Init() {
    if (m_params.maxCabinetSize < kMinCabinetSize || !m_params.cabinetName || !m_params.diskName ||
        m_params.threads < 0 || m_params.threads > kMaxCabThreads) {
      return Fail(CabError::kCabFile, EINVAL);
    }
    const int threads =
        m_params.threads > 0 ? m_params.threads : std::min(UsableCores(), kMaxCabThreads);
    const CabStatus status = MszipPool::Make(threads, m_params.level, m_params.memLevel, &m_pool);
    return status.ok() ? StartCabinet(0) : status;
  }

  CabStatus AddFile(const std::string& source, const std::string& name) override {
    if (!m_status.ok()) return m_status;
    m_status = Add(source, name);
    if (!m_status.ok()) Discard();
    return m_status;
  }

  CabStatus Finish() override {
    if (!m_status.ok()) return m_status;
    m_status = CloseFolder();
    if (m_status.ok()) m_status = WriteCabinet(false);
    if (m_status.ok()) m_status = CommitSet();
    m_finished = m_status.ok();
    if (!m_finished) Discard();
    return m_status;
  }

  const std::vector<CabinetWritten>& Cabinets() const override { return m_written; }

 private:
  // Files: each is read straight into the pending block, the pool's next.
  CabStatus Add(const std::string& source, const std::string& name);
  CabStatus ReadData(int fd, uint32_t size);

  // Folders: a block is handed to the pool when it is full and more data comes, or when its
  // folder ends, and placed in the cabinet once compressed, in the same order.
  CabStatus HandBlock(bool folderEnd);
  CabStatus PlaceOldest();
  CabStatus PlaceCompressed();
  CabStatus Drain();
  CabStatus SettleFor(const SetFile& file);
  bool InFlightIsHarmless(const SetFile& file) const;
  size_t MaxRecordSize() const { return cab::DataLayout::kFixedSize + m_pool->MaxBlockBytes(); }
  CabStatus CloseFolder();
  void CollectFilesOfBlock(uint32_t end, bool folderEnd);

  // Cabinets.
  CabStatus Place(std::span<const uint8_t> block, uint32_t start, uint16_t uncompressed);
  void PlaceEmptyFiles();
  CabStatus MakeRoomFor(const SetFile& file);
  CabStatus NextCabinet(std::optional<uint32_t> continuesAt);
  CabStatus StartCabinet(int index);
  CabStatus WriteCabinet(bool hasNext);
  CabStatus CommitSet();
  void Discard();
  std::vector<uint8_t> EncodeHead(bool hasNext) const;
  uint16_t FolderField(const SetFile& file) const;
  int64_t Room() const;
  size_t Growth(std::span<const size_t> files) const;
  void List(size_t file);
  void EnsurePart();
  void Append(std::span<const uint8_t> bytes, uint16_t uncompressed);

  const CabParams m_params;
  std::unique_ptr<MszipPool> m_pool;
  CabStatus m_status;
  bool m_finished = false;
  std::vector<SetFile> m_files;
  std::vector<CabinetWritten> m_written;
  std::vector<std::unique_ptr<PendingFile>> m_pending;  // the same cabinets, until committed

  // The open folder.
  uint32_t m_folder = 0;
  uint32_t m_folderOffset = 0;      // its uncompressed bytes so far
  uint64_t m_folderCompressed = 0;  // its placed blocks' bytes
  size_t m_cursor = 0;              // its first file not yet done with
  size_t m_inputSize = 0;           // of the pending block
  bool m_folderStart = true;        // no block of the folder is handed out yet
  // The blocks in flight, oldest first: where each starts in its folder, its size, and whether
  // it ends its folder.
  struct BlockInFlight {
    uint32_t start = 0;
    uint16_t uncompressed = 0;
    bool folderEnd = false;
  };
  std::deque<BlockInFlight> m_inFlight;
  std::vector<size_t> m_blockFiles;  // files with data in the block being placed

  OpenCabinet m_cab;
};

CabStatus CabWriterImpl::Add(const std::string& source, const std::string& name) {
  if (name.empty() || name.size() > cab::kMaxNameLength) return Fail(CabError::kOpenFile, EINVAL);
  platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) return Fail(CabError::kOpenFile, errno);
  if (!S_ISREG(st.st_mode)) return Fail(CabError::kOpenFile, EISDIR);
  if (uint64_t(st.st_size) > UINT32_MAX) return Fail(CabError::kOpenFile, EFBIG);
  const uint32_t size = static_cast<uint32_t>(st.st_size);
  SetFile file{name, 0, 0, size, DosStampOf(st.st_mtime), CabAttributesOf(st, name)};
  const CabStatus status = MakeRoomFor(file);
  if (!status.ok()) return status;
  file.folder = m_folder;
  file.start = m_folderOffset;
  m_cab.reservedBytes += file.EntrySize();
  m_files.push_back(std::move(file));
  return ReadData(fd.Get(), size);
}

// Starts a new folder before `file` when the open one is past its threshold or its offsets, and
// where a reader could not join the folder's shares across cabinet ends: a reader joins them only
// by the files that the cabinets on both sides list, and takes from the first cabinet the files
// that all later ones must list. So a folder that came on from the previous cabinet takes no new
// file, and a new file does not share a folder with others once a block might no longer fit;
// then every folder crosses a cabinet end with one file only, or with files that end in the next
// cabinet. The cabinet ends too when it has no room left for the file's entry.
CabStatus CabWriterImpl::MakeRoomFor(const SetFile& file) {
  const auto room = [&](size_t need) {
    return static_cast<int64_t>(file.EntrySize() + kSplitReserve + need) <= Room();
  };
  const bool folderHasFiles = m_cursor < m_files.size() || m_inputSize > 0;
  CabStatus status = SettleFor(file);
  if (status.ok() && folderHasFiles &&
      (m_folderCompressed >= m_params.folderThreshold ||
       uint64_t{m_folderOffset} + file.size > UINT32_MAX || m_cab.continuedFolder == m_folder ||
       !room(MaxRecordSize()))) {
    status = CloseFolder();
  }
  if (status.ok() && !room(0)) status = NextCabinet(std::nullopt);
  return status;
}

CabStatus CabWriterImpl::ReadData(int fd, uint32_t size) {
  uint32_t left = size;
  while (left > 0) {
    if (m_inputSize == kMaxBlockInput) {
      const CabStatus status = HandBlock(false);
      if (!status.ok()) return status;
    }
    const size_t want = std::min<size_t>(left, kMaxBlockInput - m_inputSize);
    const ssize_t n = ::read(fd, m_pool->Next().input.data() + m_inputSize, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(CabError::kReadFile, n < 0 ? errno : EIO);  // EIO: the file shrank
    m_inputSize += static_cast<size_t>(n);
    m_folderOffset += static_cast<uint32_t>(n);
    left -= static_cast<uint32_t>(n);
  }
  return {};
}

// Hands the pending block in, places the blocks compressed by then, and keeps a free block for
// the next data: the one place where reading waits for the threads, when they are behind.
CabStatus CabWriterImpl::HandBlock(bool folderEnd) {
  m_inFlight.push_back({m_folderOffset - static_cast<uint32_t>(m_inputSize),
                        static_cast<uint16_t>(m_inputSize), folderEnd});
  m_pool->Hand(m_inputSize, m_folderStart, folderEnd);
  m_folderStart = false;
  m_inputSize = 0;
  CabStatus status = PlaceCompressed();
  if (status.ok() && m_pool->Full()) status = PlaceOldest();
  return status;
}

CabStatus CabWriterImpl::PlaceOldest() {
  const MszipBlock& block = m_pool->Oldest();
  const BlockInFlight placed = m_inFlight.front();
  m_inFlight.pop_front();
  if (!block.status.ok()) return block.status;
  m_folderCompressed += block.size;
  CollectFilesOfBlock(placed.start + placed.uncompressed, placed.folderEnd);
  const CabStatus status = Place(block.Bytes(), placed.start, placed.uncompressed);
  m_pool->Release();
  return status;
}

// Places the blocks at the head that are compressed already, without waiting.
CabStatus CabWriterImpl::PlaceCompressed() {
  CabStatus status;
  while (status.ok() && m_pool->InFlight() > 0 && m_pool->OldestDone()) status = PlaceOldest();
  return status;
}

CabStatus CabWriterImpl::Drain() {
  CabStatus status;
  while (status.ok() && m_pool->InFlight() > 0) status = PlaceOldest();
  return status;
}

// What MakeRoomFor decides for a file must be what it would decide with every block before the
// file placed, so that the cabinets are the same whatever the threads do. So it waits for blocks
// in flight, oldest first, until those left cannot change the decision.
CabStatus CabWriterImpl::SettleFor(const SetFile& file) {
  CabStatus status = PlaceCompressed();
  while (status.ok() && m_pool->InFlight() > 0 && !InFlightIsHarmless(file)) {
    status = PlaceOldest();
  }
  return status;
}

// True when, even if every block in flight compressed to the most it can, the folder would stay
// below its threshold and the open cabinet would take each of them whole, the file's entry, the
// split reserve and one more record: then placing them changes no decision for the file, nor
// does the file's entry, reserved at once, change where they go.
bool CabWriterImpl::InFlightIsHarmless(const SetFile& file) const {
  const size_t blocks = m_pool->InFlight();
  const bool ownPart = !m_cab.parts.empty() && m_cab.parts.back().folder == m_folder;
  const size_t partBlocks = ownPart ? m_cab.parts.back().blocks : 0;
  const int64_t worst = static_cast<int64_t>(blocks * MaxRecordSize() + cab::FolderLayout::kSize);
  const int64_t need = static_cast<int64_t>(file.EntrySize() + kSplitReserve + MaxRecordSize());
  return m_folderCompressed + blocks * m_pool->MaxBlockBytes() < m_params.folderThreshold &&
         partBlocks + blocks < kMaxBlocksPerFolder && Room() - worst >= need;
}

CabStatus CabWriterImpl::CloseFolder() {
  CabStatus status;
  if (m_inputSize > 0) {
    status = HandBlock(true);
    if (status.ok()) status = Drain();
  } else if (m_cursor < m_files.size()) {
    PlaceEmptyFiles();
  }
  ++m_folder;
  m_folderOffset = 0;
  m_folderCompressed = 0;
  m_cursor = m_files.size();
  m_folderStart = true;
  return status;
}

// An empty file belongs to the block that holds its offset; one at the end of its folder, to the
// last block.
void CabWriterImpl::CollectFilesOfBlock(uint32_t end, bool folderEnd) {
  const auto inBlock = [&](const SetFile& f) {
    return f.start < end || (f.size == 0 && folderEnd && f.start == end);
  };
  m_blockFiles.clear();
  for (size_t i = m_cursor; i < m_files.size() && inBlock(m_files[i]); ++i)
    m_blockFiles.push_back(i);
  while (m_cursor < m_files.size() && inBlock(m_files[m_cursor]) &&
         m_files[m_cursor].End() <= end) {
    ++m_cursor;
  }
}

// A block goes whole into the open cabinet while the cabinet keeps its reserve. Otherwise it is
// split: its first bytes end this cabinet and the rest opens the next one, and both cabinets list
// every file with data in the block, by which a reader joins the two shares of the folder.
CabStatus CabWriterImpl::Place(std::span<const uint8_t> block, uint32_t start,
                               uint16_t uncompressed) {
  const int64_t room = Room() - static_cast<int64_t>(Growth(m_blockFiles));
  const size_t record = cab::DataLayout::kFixedSize + block.size();
  const bool partFull = !m_cab.parts.empty() && m_cab.parts.back().folder == m_folder &&
                        m_cab.parts.back().blocks >= kMaxBlocksPerFolder;
  EnsurePart();
  for (size_t file : m_blockFiles) List(file);
  if (!partFull && static_cast<int64_t>(record + kSplitReserve) <= room) {
    Append(block, uncompressed);
    return {};
  }
  const int64_t left = room - static_cast<int64_t>(cab::DataLayout::kFixedSize);
  const size_t first =
      static_cast<size_t>(std::clamp<int64_t>(left, 1, static_cast<int64_t>(block.size()) - 1));
  Append(block.first(first), 0);
  const CabStatus status = NextCabinet(start);
  if (!status.ok()) return status;
  m_cab.continuedFolder = m_folder;
  EnsurePart();
  for (size_t file : m_blockFiles) List(file);
  Append(block.subspan(first), uncompressed);
  return {};
}

// A folder of empty files only has no data blocks; their entries are reserved already.
void CabWriterImpl::PlaceEmptyFiles() {
  EnsurePart();
  for (size_t i = m_cursor; i < m_files.size(); ++i) List(i);
}

CabStatus CabWriterImpl::NextCabinet(std::optional<uint32_t> continuesAt) {
  m_cab.continuesAt = continuesAt;
  const CabStatus status = WriteCabinet(true);
  return status.ok() ? StartCabinet(m_cab.index + 1) : status;
}

CabStatus CabWriterImpl::StartCabinet(int index) {
  const auto names = [&](int i) {
    std::string text = m_params.cabinetName(m_params.firstCabinet + i);
    std::string disk = m_params.diskName(m_params.firstDisk + i);
    if (text.size() > cab::kMaxNameLength || disk.size() > cab::kMaxNameLength)
      return std::string();
    return text.append(1, '\0').append(disk).append(1, '\0');
  };
  OpenCabinet next;
  next.index = index;
  if (index > 0) next.prevNames = names(index - 1);
  next.reservedBytes = m_cab.reservedBytes;
  next.nextNames = names(index + 1);
  if (next.nextNames.empty()) return Fail(CabError::kCabFile, ENAMETOOLONG);
  next.data.reserve(std::min<size_t>(m_params.maxCabinetSize, kDataReserve));
  m_cab = std::move(next);
  return {};
}

CabStatus CabWriterImpl::WriteCabinet(bool hasNext) {
  if (m_cab.files.size() > kMaxRecords || m_cab.parts.size() > kMaxRecords) {
    return Fail(CabError::kCabFile, EOVERFLOW);
  }
  const std::string name = m_params.cabinetName(m_params.firstCabinet + m_cab.index);
  if (name.empty() || name.size() > cab::kMaxNameLength) return Fail(CabError::kCabFile, EINVAL);
  auto file = std::make_unique<PendingFile>(m_params.directory + "/" + name);
  CabStatus status = file->Create();
  const std::vector<uint8_t> head = EncodeHead(hasNext);
  if (status.ok()) status = file->Write(head, m_cab.data);
  if (!status.ok()) return status;
  m_written.push_back({file->FinalPath(), head.size() + m_cab.data.size()});
  m_pending.push_back(std::move(file));
  return {};
}

// A set that will not be finished leaves nothing: the temporaries go with their files, and the
// cabinets that a failed commit renamed already go here.
void CabWriterImpl::Discard() {
  for (const std::unique_ptr<PendingFile>& file : m_pending) {
    if (file->Committed()) ::unlink(file->FinalPath().c_str());
  }
  m_pending.clear();
  m_written.clear();
}

// A reader opens a set at its first cabinet, so the set takes its final names last cabinet first:
// the first one appears only when every other one is in place.
CabStatus CabWriterImpl::CommitSet() {
  for (auto file = m_pending.rbegin(); file != m_pending.rend(); ++file) {
    const CabStatus status = (*file)->Commit();
    if (!status.ok()) return status;
  }
  return {};
}

std::vector<uint8_t> CabWriterImpl::EncodeHead(bool hasNext) const {
  const std::string_view next = hasNext ? std::string_view(m_cab.nextNames) : std::string_view();
  const size_t foldersAt = cab::HeaderLayout::kSize + m_cab.prevNames.size() + next.size();
  const size_t filesAt = foldersAt + m_cab.parts.size() * cab::FolderLayout::kSize;
  std::vector<uint8_t> head(filesAt + m_cab.fileBytes);
  cab::HeaderFields header;
  header.cabinetSize = static_cast<uint32_t>(head.size() + m_cab.data.size());
  header.filesOffset = static_cast<uint32_t>(filesAt);
  header.folders = static_cast<uint16_t>(m_cab.parts.size());
  header.files = static_cast<uint16_t>(m_cab.files.size());
  header.flags = static_cast<uint16_t>((m_cab.index > 0 ? cab::kFlagPrevCabinet : 0) |
                                       (hasNext ? cab::kFlagNextCabinet : 0));
  header.setId = m_params.setId;
  header.cabinetIndex = static_cast<uint16_t>(m_cab.index);
  cab::EncodeHeader(header, head.data());
  uint8_t* at = head.data() + cab::HeaderLayout::kSize;
  at = std::copy(m_cab.prevNames.begin(), m_cab.prevNames.end(), at);
  at = std::copy(next.begin(), next.end(), at);
  for (const FolderPart& part : m_cab.parts) {
    cab::EncodeFolder(
        {static_cast<uint32_t>(head.size() + part.dataOffset), part.blocks, cab::kCompressMszip},
        at);
    at += cab::FolderLayout::kSize;
  }
  for (size_t index : m_cab.files) {
    const SetFile& f = m_files[index];
    cab::EncodeFile({f.size, f.start, FolderField(f), f.stamp.date, f.stamp.time, f.attribs}, at);
    at = std::copy(f.name.begin(), f.name.end(), at + cab::FileLayout::kFixedSize);
    *at++ = 0;
  }
  return head;
}

// The file's folder in this cabinet, or the marker of a file whose data are not all here.
uint16_t CabWriterImpl::FolderField(const SetFile& file) const {
  const bool fromPrev = file.firstCabinet < m_cab.index;
  const bool toNext = m_cab.continuesAt && file.folder == m_cab.parts.back().folder &&
                      file.End() > *m_cab.continuesAt;
  if (fromPrev && toNext) return cab::kFolderContinuedPrevAndNext;
  if (fromPrev) return cab::kFolderContinuedFromPrev;
  if (toNext) return cab::kFolderContinuedToNext;
  const auto part = std::find_if(m_cab.parts.begin(), m_cab.parts.end(),
                                 [&](const FolderPart& p) { return p.folder == file.folder; });
  return static_cast<uint16_t>(part - m_cab.parts.begin());
}

int64_t CabWriterImpl::Room() const {
  return int64_t{m_params.maxCabinetSize} - int64_t(m_cab.HeaderSize() + m_cab.data.size());
}

// The header bytes that listing `files` in the open folder would add to the open cabinet beyond
// its reserve: the folder, and the entries of files that an earlier cabinet listed.
size_t CabWriterImpl::Growth(std::span<const size_t> files) const {
  size_t bytes =
      m_cab.parts.empty() || m_cab.parts.back().folder != m_folder ? cab::FolderLayout::kSize : 0;
  for (size_t f : files) {
    if (m_files[f].firstCabinet >= 0 && m_files[f].lastCabinet != m_cab.index) {
      bytes += m_files[f].EntrySize();
    }
  }
  return bytes;
}

void CabWriterImpl::List(size_t file) {
  SetFile& f = m_files[file];
  if (f.lastCabinet == m_cab.index) return;
  if (f.firstCabinet < 0) {
    f.firstCabinet = m_cab.index;
    m_cab.reservedBytes -= f.EntrySize();
  }
  f.lastCabinet = m_cab.index;
  m_cab.files.push_back(file);
  m_cab.fileBytes += f.EntrySize();
}

void CabWriterImpl::EnsurePart() {
  if (m_cab.parts.empty() || m_cab.parts.back().folder != m_folder) {
    m_cab.parts.push_back({m_folder, static_cast<uint32_t>(m_cab.data.size()), 0});
  }
}

void CabWriterImpl::Append(std::span<const uint8_t> bytes, uint16_t uncompressed) {
  const uint16_t size = static_cast<uint16_t>(bytes.size());
  uint8_t record[cab::DataLayout::kFixedSize];
  cab::PutU32(record + cab::DataLayout::kChecksum, cab::DataChecksum(bytes, size, uncompressed));
  cab::PutU16(record + cab::DataLayout::kCompressedSize, size);
  cab::PutU16(record + cab::DataLayout::kUncompressedSize, uncompressed);
  m_cab.data.insert(m_cab.data.end(), record, record + sizeof record);
  m_cab.data.insert(m_cab.data.end(), bytes.begin(), bytes.end());
  ++m_cab.parts.back().blocks;
}

}  // namespace

const char* CabErrorText(int code) {
  switch (static_cast<CabError>(code)) {
    case CabError::kNone: return "No error";
    case CabError::kOpenFile: return "Failure opening file to be stored in cabinet";
    case CabError::kReadFile: return "Failure reading file to be stored in cabinet";
    case CabError::kAllocFail: return "Insufficient memory in FCI";
    case CabError::kTempFile: return "Could not create a temporary file";
    case CabError::kBadCompressType: return "Unknown compression type";
    case CabError::kCabFile: return "Could not create cabinet file";
    case CabError::kUserAbort: return "Client requested abort";
    case CabError::kCompress: return "Failure compressing data";
  }
  return "Unknown error";
}

DosStamp DosStampOf(time_t when) {
  tm local{};
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) return {(1 << 5) | 1, 0};
  return {
      static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday),
      static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2)};
}

uint16_t CabAttributesOf(const struct stat& st, std::string_view name) {
  uint16_t attribs = cab::kAttribArchive;
  if ((st.st_mode & S_IWUSR) == 0) attribs |= cab::kAttribReadOnly;
  if (!name.empty() && name.front() == '.') attribs |= cab::kAttribHidden;
  const auto beyondAscii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::any_of(name.begin(), name.end(), beyondAscii)) attribs |= cab::kAttribNameIsUtf;
  return attribs;
}

CabStatus MakeCabWriter(CabParams params, std::unique_ptr<CabWriter>* writer) {
  auto made = std::make_unique<CabWriterImpl>(std::move(params));
  const CabStatus status = made->Init();
  if (status.ok()) *writer = std::move(made);
  return status;
}

}  // namespace harrowd
