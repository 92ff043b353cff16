/*
 * Gives readers a bounded position over bytes in memory, in a seekable stream or in one that can
 * only be read forward. FileCursor passes its reads and range checks to a shared source, which
 * cuts them to the bytes it has. Seekable sources fix their length at construction and serve small
 * reads from one block; unseekable ones append to a growing cache on demand, so asking for their
 * size reads the stream to its end or limit. Copied cursors share the source and its caches but
 * move independently.
 */
#include "support/FileCursor.h"

#include <algorithm>
#include <cstdlib>
#include <istream>

namespace Quarvel {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kMax32)); }

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t multiple) { return (v + multiple - 1) / multiple * multiple; }

const std::shared_ptr<const IFileDataContainer> &SharedDummy() {
  static const std::shared_ptr<const IFileDataContainer> dummy = std::make_shared<FileDataContainerDummy>();
  return dummy;
}

}  // namespace

// ------------------------------------------------------------------------------------------

IFileDataContainer::~IFileDataContainer() = default;

// The sum is made in 64 bits: position 0xFFFFFFFF plus length 2 would wrap to 1 in 32 bits and
// seem to fit.
bool IFileDataContainer::HasRange(std::uint32_t pos, std::uint32_t length) const {
  return static_cast<std::uint64_t>(pos) + length <= Size();
}

std::uint32_t IFileDataContainer::ClampRange(std::uint32_t pos, std::uint32_t length) const {
  const std::uint32_t size = Size();
  if (pos >= size)
    return 0;
  return std::min(length, size - pos);
}

std::uint32_t FileDataContainerMemory::ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const {
  if (pos >= length_)
    return 0;
  const std::uint32_t n = std::min(count, length_ - pos);
  if (n)  // callers may pass the null data() of an empty buffer with a count of 0
    std::memcpy(dst, data_ + pos, n);
  return n;
}

const std::uint8_t *FileDataContainerWindow::RawBytes() const {
  const std::uint8_t *raw = parent_->RawBytes();
  return raw ? raw + offset_ : nullptr;
}

const std::uint8_t *FileDataContainerWindow::DirectBytes() const {
  const std::uint8_t *raw = parent_->DirectBytes();
  return raw ? raw + offset_ : nullptr;
}

// The test must precede the subtraction, which would wrap for a position past the window. Cutting
// the count here keeps a reader inside the window even when the parent has more bytes.
std::uint32_t FileDataContainerWindow::ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const {
  if (pos >= length_)
    return 0;
  return parent_->ReadAt(dst, offset_ + pos, std::min(count, length_ - pos));
}

bool FileDataContainerWindow::HasRange(std::uint32_t pos, std::uint32_t length) const {
  return static_cast<std::uint64_t>(pos) + length <= length_;
}

std::uint32_t FileDataContainerWindow::ClampRange(std::uint32_t pos, std::uint32_t length) const {
  if (pos >= length_)
    return 0;
  return std::min(length, length_ - pos);
}

// ------------------------------------------------------------------------------------------
// Seekable streams

const std::uint8_t *FileDataContainerSeekable::RawBytes() const {
  // Loads the whole stream once. Bytes that a short read did not deliver stay zero from the
  // resize, and cached_ is set even then, so no second attempt follows. Nothing resizes cache_
  // after that, which keeps the returned pointer valid for as long as the source lives.
  if (!cached_) {
    cache_.resize(streamLength_);
    if (streamLength_ > 0)
      StreamReadAt(cache_.data(), 0, streamLength_);
    cached_ = true;
    block_ = std::vector<std::uint8_t>();  // every later read is served from the cache
    blockLength_ = 0;
  }
  return cache_.data();
}

std::uint32_t FileDataContainerSeekable::ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const {
  if (pos >= streamLength_)
    return 0;
  // Never hand out bytes beyond the length measured at the start, even if the stream grew.
  const std::uint32_t n = std::min(count, streamLength_ - pos);
  if (cached_) {
    if (n)
      std::memcpy(dst, cache_.data() + pos, n);
    return n;
  }
  return ReadThrough(dst, pos, n);
}

// Takes what the current block holds, then loads another block or, when at least a block's worth
// remains, reads straight into dst. With 64 KiB blocks, 10 bytes at position 70000 load the block
// starting at 65536 and are copied from offset 4464 in it.
std::uint32_t FileDataContainerSeekable::ReadThrough(void *dst, std::uint32_t pos, std::uint32_t count) const {
  auto *out = static_cast<std::uint8_t *>(dst);
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t p = pos + done;
    if (p >= blockStart_ && p - blockStart_ < blockLength_) {
      const std::uint32_t take = std::min(count - done, blockLength_ - (p - blockStart_));
      std::memcpy(out + done, block_.data() + (p - blockStart_), take);
      done += take;
      continue;
    }
    if (count - done >= kBlockSize) {  // a bulk read gains nothing from the block
      done += StreamReadAt(out + done, p, count - done);
      break;
    }
    if (block_.empty())
      block_.resize(kBlockSize);
    // Aligned blocks keep a reader that steps back a little (headers read twice) inside one block.
    const std::uint32_t start = p - p % kBlockSize;
    // The block is marked empty before it is overwritten, so an exception from the read cannot
    // leave the old length describing new contents.
    blockLength_ = 0;
    blockStart_ = start;
    blockLength_ = StreamReadAt(block_.data(), start, std::min(kBlockSize, streamLength_ - start));
    // A block that ends at or before p gives no progress; without this exit the loop would request
    // it again without end.
    if (blockLength_ <= p - start)
      break;
  }
  return done;
}

FileDataContainerStdStreamSeekable::FileDataContainerStdStreamSeekable(std::istream &stream)
    : FileDataContainerSeekable(MeasureLength(stream)), stream_(stream) {}

// Static because the base class needs the length before stream_ is initialised. The state is
// cleared around the seeks because a set fail bit makes tellg return -1 and seekg do nothing. A
// length that cannot be determined counts as 0.
std::uint32_t FileDataContainerStdStreamSeekable::MeasureLength(std::istream &stream) {
  stream.clear();
  const std::streampos here = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.clear();
  stream.seekg(here);
  stream.clear();
  if (end == std::streampos(-1))
    return 0;
  const std::streamoff len = static_cast<std::streamoff>(end);
  if (len <= 0)
    return 0;
  return Clamp32(static_cast<std::uint64_t>(len));
}

std::uint32_t FileDataContainerStdStreamSeekable::StreamReadAt(void *dst, std::uint32_t pos,
                                                               std::uint32_t count) const {
  std::streamsize got = 0;
  try {
    stream_.clear();
    const std::streampos here = stream_.tellg();
    if (here == std::streampos(-1) || static_cast<std::streamoff>(here) != static_cast<std::streamoff>(pos))
      stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    stream_.read(static_cast<char *>(dst), static_cast<std::streamsize>(count));
    got = stream_.gcount();
  } catch (const std::bad_alloc &) {
    throw;
  } catch (...) {  // a stream that throws (its exception mask set) fails like one that does not
    MarkReadFailed();
    return 0;
  }
  // Every request lies within the length measured at the start, so a short read is a failure.
  if (stream_.bad() || got < static_cast<std::streamsize>(count))
    MarkReadFailed();
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

bool StreamIsSeekable(std::istream &stream) {
  stream.clear();
  const std::streampos here = stream.tellg();
  if (here == std::streampos(-1) || stream.fail()) {
    stream.clear();
    return false;
  }
  stream.seekg(0, std::ios::beg);
  bool ok = !stream.fail();
  if (ok) {
    stream.seekg(0, std::ios::end);
    ok = !stream.fail();
  }
  if (ok) {
    const std::streampos end = stream.tellg();
    ok = !stream.fail() && end != std::streampos(-1);
  }
  stream.clear();
  stream.seekg(here);
  stream.clear();
  return ok;
}

// ------------------------------------------------------------------------------------------
// Unseekable streams

// A single request never grows the cache by more than this before the stream has shown that the
// bytes exist, so a huge length field in hostile data cannot make us allocate gigabytes up front.
static constexpr std::uint32_t kMaxReadStep = 1u << 20;

FileDataContainerUnseekable::~FileDataContainerUnseekable() { std::free(cache_); }

// Makes room for extra more bytes without passing maxBytes_. Growing by half lets many small
// requests cost few reallocations: a capacity of 65536 with 69632 needed becomes 98304. When half
// is not enough, the need is rounded up to a multiple of 64 KiB instead.
void FileDataContainerUnseekable::EnsureRoom(std::uint32_t extra) const {
  const std::uint64_t limit = maxBytes_;
  const std::uint64_t need = std::min<std::uint64_t>(static_cast<std::uint64_t>(cachedBytes_) + extra, limit);
  const std::uint64_t size = capacity_;
  if (size >= need)
    return;
  std::uint64_t newSize;
  if (size == 0) {
    newSize = RoundUp(need, 65536);
  } else {
    const std::uint64_t candidate = size + (size + 1) / 2;
    newSize = candidate >= need ? candidate : RoundUp(need, 65536);
  }
  newSize = std::min(newSize, limit);
  // realloc rather than a vector: a large block is remapped in place instead of being copied into
  // a second one, so growing never needs the old and the new buffer at once.
  void *grown = std::realloc(cache_, static_cast<std::size_t>(newSize));
  if (!grown)
    throw std::bad_alloc();
  cache_ = static_cast<std::uint8_t *>(grown);
  capacity_ = static_cast<std::size_t>(newSize);
}

bool FileDataContainerUnseekable::ReadMore(std::uint32_t want) const {
  want = std::min(want, maxBytes_ - cachedBytes_);
  if (want == 0) {
    // At the limit: one more byte tells a stream that ends here from one that goes on.
    std::uint8_t probe;
    if (!StreamAtEnd() && StreamRead(&probe, 1) == 1)
      tooLarge_ = true;
    else if (StreamFailed())
      readFailed_ = true;
    fullyCached_ = true;
    return false;
  }
  EnsureRoom(want);
  const std::uint32_t got = StreamRead(cache_ + cachedBytes_, want);
  // Bytes delivered together with the end of the stream still count, so they are added before the
  // end is tested. A read that stops exactly at the last byte sets no flag on a standard stream;
  // the next call then gets 0.
  cachedBytes_ += got;
  if (StreamAtEnd() || got == 0) {
    readFailed_ = StreamFailed();
    fullyCached_ = true;
    return false;
  }
  return true;
}

void FileDataContainerUnseekable::CacheUpTo(std::uint32_t pos, std::uint32_t length) const {
  if (fullyCached_)
    return;
  const std::uint64_t end = static_cast<std::uint64_t>(pos) + length;
  if (end <= cachedBytes_)
    return;
  // Rounding up saves a stream read for each small field: a request ending at 4200 caches up to
  // 8192. A stream that ends sooner just stops the loop, and the callers compare with cachedBytes_
  // afterwards.
  const std::uint32_t target = Clamp32(RoundUp(end, 4096));
  while (cachedBytes_ < target && ReadMore(std::min(target - cachedBytes_, kMaxReadStep))) {
  }
}

void FileDataContainerUnseekable::CacheEverything() const {
  if (fullyCached_)
    return;
  while (ReadMore(65536)) {
  }
  fullyCached_ = true;
}

// Reading everything first also keeps the pointer stable, since realloc may move the cache while
// it is still growing.
const std::uint8_t *FileDataContainerUnseekable::RawBytes() const {
  CacheEverything();
  return cache_;
}

std::uint32_t FileDataContainerUnseekable::Size() const {
  CacheEverything();
  return cachedBytes_;
}

std::uint32_t FileDataContainerUnseekable::ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const {
  CacheUpTo(pos, count);
  if (pos >= cachedBytes_)
    return 0;
  const std::uint32_t n = std::min(count, cachedBytes_ - pos);
  if (n)
    std::memcpy(dst, cache_ + pos, n);
  return n;
}

// Replaces the base version because that one asks Size(), which would read the stream to its end.
bool FileDataContainerUnseekable::HasRange(std::uint32_t pos, std::uint32_t length) const {
  CacheUpTo(pos, length);
  return static_cast<std::uint64_t>(pos) + length <= cachedBytes_;
}

std::uint32_t FileDataContainerUnseekable::ClampRange(std::uint32_t pos, std::uint32_t length) const {
  CacheUpTo(pos, length);
  if (pos >= cachedBytes_)
    return 0;
  return std::min(length, cachedBytes_ - pos);
}

bool FileDataContainerStdStream::StreamAtEnd() const { return threw_ || stream_.fail() || !stream_.rdbuf(); }

// Tests bad() rather than fail(), because a read that merely runs out of data sets the fail bit as
// well.
bool FileDataContainerStdStream::StreamFailed() const { return threw_ || stream_.bad() || !stream_.rdbuf(); }

std::uint32_t FileDataContainerStdStream::StreamRead(void *dst, std::uint32_t count) const {
  if (StreamAtEnd())
    return 0;
  try {
    stream_.read(static_cast<char *>(dst), static_cast<std::streamsize>(count));
  } catch (const std::bad_alloc &) {
    throw;
  } catch (...) {  // a stream that throws (its exception mask set) fails like one that does not
    threw_ = true;
    return 0;
  }
  const std::streamsize got = stream_.gcount();
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

// ------------------------------------------------------------------------------------------
// Cursor

FileCursor::FileCursor() : source_(SharedDummy()), pos_(0) {}

FileCursor FileCursor::FromMemory(const void *data, std::size_t size) {
  return FileCursor(std::make_shared<FileDataContainerMemory>(data, Clamp32(size)));
}

FileCursor FileCursor::FromStream(std::istream &stream) {
  if (StreamIsSeekable(stream))
    return FileCursor(std::make_shared<FileDataContainerStdStreamSeekable>(stream));
  return FileCursor(std::make_shared<FileDataContainerStdStream>(stream));
}

bool FileCursor::SeekTo(pos_type pos) {
  // Backward seeks never need the size, which would force a lazy stream to be read to its end.
  if (pos > pos_ && !source_->HasRange(0, pos))
    return false;
  pos_ = pos;
  return true;
}

bool FileCursor::SkipBytes(pos_type n) {
  if (HasBytes(n)) {
    pos_ += n;
    return true;
  }
  // A cursor may already stand past the end, since its constructor accepts any position; max keeps
  // a failed skip from moving it backwards.
  pos_ = std::max(pos_, Size());
  return false;
}

bool FileCursor::StepBack(pos_type n) {
  if (n <= pos_) {
    pos_ -= n;
    return true;
  }
  pos_ = 0;
  return false;
}

FileCursor::pos_type FileCursor::ReadInto(void *dst, pos_type n) {
  const pos_type got = source_->ReadAt(dst, pos_, n);
  pos_ += got;
  return got;
}

// The data pointer leads either into the source or into scratch, so scratch must stay alive and
// unchanged while the block is in use. The second resize covers a stream that delivers less than
// ClampRange promised.
FileCursor::pos_type FileCursor::View(pos_type n, const std::uint8_t *&data, std::vector<std::uint8_t> &scratch) const {
  data = nullptr;
  const pos_type available = source_->ClampRange(pos_, n);
  if (available == 0)
    return 0;
  if (const std::uint8_t *direct = source_->DirectBytes()) {
    data = direct + pos_;
    return available;
  }
  scratch.resize(available);
  const pos_type got = source_->ReadAt(scratch.data(), pos_, available);
  scratch.resize(got);
  data = got ? scratch.data() : nullptr;
  return got;
}

// Bytes 81 48 give 1, then (1 << 7) | 0x48 = 200. bits counts the significant bits of the first
// byte plus 7 for each later one: 8F FF FF FF 7F has 4 + 28 = 32 and is accepted, while a first
// byte of 9F makes 33 and is refused. A lone 85 at the end of the data leaves out = 5 and returns
// false.
bool FileCursor::ReadVarLength(std::uint32_t &out) {
  if (AtEnd()) {
    out = 0;
    return false;
  }
  std::uint8_t b = ReadU8();
  std::uint64_t value = b & 0x7F;
  unsigned bits = 0;
  for (unsigned v = b & 0x7F; v; v >>= 1)
    bits++;
  while ((b & 0x80) && !AtEnd()) {
    b = ReadU8();
    bits += 7;
    // Past 33 bits the value is discarded anyway; keep consuming the bytes without overflowing.
    if (bits < 64)
      value = (value << 7) | (b & 0x7F);
  }
  if (bits >= 33) {
    out = 0xFFFFFFFFu;
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return (b & 0x80) == 0;
}

// Compares copies of at most 64 bytes, so no direct pointer into the source is needed. The
// position moves only after the last piece matched, which lets a caller try another signature at
// the same place.
bool FileCursor::MatchSignature(const void *bytes, pos_type n) {
  if (!HasBytes(n))
    return false;
  const auto *expected = static_cast<const std::uint8_t *>(bytes);
  std::uint8_t buf[64];
  for (pos_type done = 0; done < n;) {
    const pos_type step = std::min<pos_type>(n - done, sizeof buf);
    if (source_->ReadAt(buf, pos_ + done, step) != step || std::memcmp(buf, expected + done, step) != 0)
      return false;
    done += step;
  }
  pos_ += n;
  return true;
}

namespace {

// The bytes of a text field that the mode keeps, before trailing padding is removed.
std::string TextFieldBytes(FileCursor &field, TextMode mode, std::size_t maxChars) {
  std::string raw(field.Size(), '\0');
  if (!raw.empty())
    raw.resize(field.ReadInto(raw.data(), static_cast<FileCursor::pos_type>(raw.size())));
  // The order matters: the reserved last byte goes first, then the character limit applies, then
  // zero bytes are handled. For the four bytes a, b, 0, c both zero modes give "ab", while
  // SpacePadded gives "ab c".
  std::size_t count = raw.size();
  if (mode == TextMode::ZeroTerminated && count > 0)
    count--;
  count = std::min(count, maxChars);
  raw.resize(count);
  if (mode == TextMode::SpacePadded) {
    std::replace(raw.begin(), raw.end(), '\0', ' ');
  } else {
    const std::size_t zero = raw.find('\0');
    if (zero != std::string::npos)
      raw.resize(zero);
  }
  return raw;
}

}  // namespace

// The field is taken before it is read, so the cursor passes it whatever the text holds. False
// means that bytes were asked for and none existed; a shortened field still counts as read.
bool FileCursor::ReadText(std::string &dest, pos_type storedSize, TextMode mode) {
  FileCursor field = TakeSubCursor(storedSize);
  dest = TextFieldBytes(field, mode, std::string::npos);
  if (mode == TextMode::SpacePadded) {
    const std::size_t last = dest.find_last_not_of(" \n\r\t");
    dest.resize(last == std::string::npos ? 0 : last + 1);
  }
  return field.Size() > 0 || storedSize == 0;
}

// With no capacity the field is still consumed but dest is not touched. Otherwise at most capacity
// - 1 characters are kept and the rest of dest is zero-filled, which guarantees the terminator.
bool FileCursor::ReadTextIntoArray(char *dest, std::size_t capacity, pos_type storedSize, TextMode mode) {
  FileCursor field = TakeSubCursor(storedSize);
  if (capacity == 0)
    return field.Size() > 0 || storedSize == 0;
  std::string text = TextFieldBytes(field, mode, capacity - 1);
  if (mode == TextMode::SpacePadded) {
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  std::memcpy(dest, text.data(), text.size());
  std::memset(dest + text.size(), 0, capacity - text.size());
  return field.Size() > 0 || storedSize == 0;
}

bool FileCursor::ReadZeroTerminatedString(std::string &dest, std::size_t maxLength) {
  dest.clear();
  std::uint8_t c;
  while (ReadInto(&c, 1) == 1) {
    if (c == 0 || dest.size() >= maxLength)
      break;
    dest.push_back(static_cast<char>(c));
  }
  return !dest.empty();
}

// Clamping against the current source comes first, so a nested window cannot outgrow the one it
// came from. Position 20 in a window at offset 100 becomes offset 120 on the parent.
FileCursor FileCursor::SubCursorAt(pos_type pos, pos_type length) const {
  const pos_type clamped = source_->ClampRange(pos, length);
  if (clamped == 0)
    return FileCursor();
  // A window of a window looks straight into the grandparent; chains of chunks stay one hop deep.
  if (const auto *window = dynamic_cast<const FileDataContainerWindow *>(source_.get()))
    return FileCursor(std::make_shared<FileDataContainerWindow>(window->Parent(), window->Offset() + pos, clamped));
  return FileCursor(std::make_shared<FileDataContainerWindow>(source_, pos, clamped));
}

FileCursor FileCursor::TakeSubCursor(pos_type length) {
  const pos_type start = pos_;
  SkipBytes(length);
  return SubCursorAt(start, length);
}

ChunkList FileCursor::ReadChunkList(ChunkKind kind, pos_type alignment) {
  ChunkList list;
  // Each complete round consumes the 8 header bytes, so even zero-length chunks make progress. A
  // body cut off by the end is kept, with its stored length in the header and a shorter cursor.
  while (HasBytes(8)) {
    ChunkHeader header;
    if (ReadInto(header.idBytes.data(), 4) != 4)
      break;
    header.length = kind == ChunkKind::Riff ? ReadU32LE() : ReadU32BE();
    FileCursor body = TakeSubCursor(header.length);
    list.push_back({header, std::move(body)});
    // Padding follows the body and is not part of it: length 5 with alignment 4 leaves 1 over and
    // skips 3 bytes.
    if (alignment != 0 && header.length % alignment != 0)
      SkipBytes(alignment - header.length % alignment);
  }
  return list;
}

// The result is a copy, so reading from it does not move the cursor kept in the list.
FileCursor ChunkList::Find(std::uint32_t id) const {
  for (const auto &chunk : *this)
    if (chunk.header.GetID() == id)
      return chunk.data;
  return FileCursor();
}

std::vector<FileCursor> ChunkList::FindAll(std::uint32_t id) const {
  std::vector<FileCursor> found;
  for (const auto &chunk : *this)
    if (chunk.header.GetID() == id)
      found.push_back(chunk.data);
  return found;
}

}  // namespace Quarvel
