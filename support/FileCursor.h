// Bounded reading over an immutable byte source.
//
// Every byte the library reads from a module file goes through a FileCursor: a cheap, copyable
// position over a shared IFileDataContainer. No read fails loudly or leaves the source: reads past
// the end yield zeros, a shorter result or false. Sub-ranges are windows onto the parent source,
// never copies, and streams that cannot seek are read lazily, only as far as a reader looks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quarvel {

// ------------------------------------------------------------------------------------------
// Byte sources. Positions, lengths and counts are unsigned 32-bit values.

class IFileDataContainer {
public:
  virtual ~IFileDataContainer();
  // The source can deliver data at all.
  virtual bool Valid() const = 0;
  // All bytes, contiguous. Stream sources read the whole stream into memory first.
  virtual const std::uint8_t *RawBytes() const = 0;
  // All bytes when the source already holds them contiguously in memory, else null; never reads
  // or copies anything, so bulk readers can decode in place or fall back to copying a range.
  virtual const std::uint8_t *DirectBytes() const { return nullptr; }
  // The stream behind the source reported an error (not just its end) while being read: the data
  // seen may be cut short, and a song built from it would be silently incomplete.
  virtual bool ReadFailed() const { return false; }
  virtual std::uint32_t Size() const = 0;
  // Copies up to count bytes from pos; returns the number copied (0 when pos is at or past the end).
  virtual std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const = 0;
  // pos + length <= Size(), without overflow.
  virtual bool HasRange(std::uint32_t pos, std::uint32_t length) const;
  // 0 when pos >= Size(), else min(length, Size() - pos).
  virtual std::uint32_t ClampRange(std::uint32_t pos, std::uint32_t length) const;
};

class FileDataContainerDummy final : public IFileDataContainer {
public:
  bool Valid() const override { return false; }
  const std::uint8_t *RawBytes() const override { return nullptr; }
  std::uint32_t Size() const override { return 0; }
  std::uint32_t ReadAt(void *, std::uint32_t, std::uint32_t) const override { return 0; }
};

// A block owned by the caller, who keeps it alive while cursors over it exist.
class FileDataContainerMemory final : public IFileDataContainer {
public:
  FileDataContainerMemory(const void *data, std::uint32_t length)
      : data_(static_cast<const std::uint8_t *>(data)), length_(data ? length : 0) {}
  bool Valid() const override { return data_ != nullptr; }
  const std::uint8_t *RawBytes() const override { return data_; }
  const std::uint8_t *DirectBytes() const override { return data_; }
  std::uint32_t Size() const override { return length_; }
  std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override;

private:
  const std::uint8_t *data_;
  std::uint32_t length_;
};

// A view of part of another source, which it keeps alive.
class FileDataContainerWindow final : public IFileDataContainer {
public:
  FileDataContainerWindow(std::shared_ptr<const IFileDataContainer> parent, std::uint32_t offset,
                          std::uint32_t length)
      : parent_(std::move(parent)), offset_(offset), length_(length) {}
  bool Valid() const override { return parent_->Valid(); }
  const std::uint8_t *RawBytes() const override;
  const std::uint8_t *DirectBytes() const override;
  bool ReadFailed() const override { return parent_->ReadFailed(); }
  std::uint32_t Size() const override { return length_; }
  std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override;
  bool HasRange(std::uint32_t pos, std::uint32_t length) const override;
  std::uint32_t ClampRange(std::uint32_t pos, std::uint32_t length) const override;

  const std::shared_ptr<const IFileDataContainer> &Parent() const { return parent_; }
  std::uint32_t Offset() const { return offset_; }

private:
  std::shared_ptr<const IFileDataContainer> parent_;
  std::uint32_t offset_;
  std::uint32_t length_;
};

// A stream that can seek: its length is known up front. Reads are served from one cached block
// of the stream, so that a reader walking through small fields costs one stream read per block
// rather than a seek and a read per field; large reads go straight into the caller's buffer. Only
// RawBytes() copies the whole stream (into a cache that then serves every read).
class FileDataContainerSeekable : public IFileDataContainer {
public:
  static constexpr std::uint32_t kBlockSize = 64 * 1024;

  bool Valid() const override { return true; }
  const std::uint8_t *RawBytes() const override;
  const std::uint8_t *DirectBytes() const override { return cached_ ? cache_.data() : nullptr; }
  bool ReadFailed() const override { return readFailed_; }
  std::uint32_t Size() const override { return streamLength_; }
  std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override;

protected:
  explicit FileDataContainerSeekable(std::uint32_t streamLength) : streamLength_(streamLength) {}
  // Reads count bytes at pos; a short count within the measured length counts as a read error.
  virtual std::uint32_t StreamReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const = 0;
  void MarkReadFailed() const { readFailed_ = true; }

private:
  std::uint32_t ReadThrough(void *dst, std::uint32_t pos, std::uint32_t count) const;

  std::uint32_t streamLength_;
  mutable bool cached_ = false;
  mutable bool readFailed_ = false;
  mutable std::vector<std::uint8_t> cache_;
  mutable std::vector<std::uint8_t> block_;
  mutable std::uint32_t blockStart_ = 0;
  mutable std::uint32_t blockLength_ = 0;
};

class FileDataContainerStdStreamSeekable final : public FileDataContainerSeekable {
public:
  explicit FileDataContainerStdStreamSeekable(std::istream &stream);

protected:
  std::uint32_t StreamReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override;

private:
  static std::uint32_t MeasureLength(std::istream &stream);
  std::istream &stream_;
};

// A stream that cannot seek: what readers look at is cached, and the cache only grows as far as
// they look (in 4 KiB steps), so a probe that rejects a file after its header leaves the rest of
// the stream unread. Nothing beyond a limit (kMaxCachedBytes unless given) is kept: a longer
// stream reads as cut off there and reports TooLarge(), so endless input cannot exhaust memory.
// The cache grows in place (reallocation, which moves pages rather than copying them for large
// blocks), never holding an old and a new copy side by side.
class FileDataContainerUnseekable : public IFileDataContainer {
public:
  // The largest real modules are a few hundred MB.
  static constexpr std::uint32_t kMaxCachedBytes = 512u << 20;

  FileDataContainerUnseekable(const FileDataContainerUnseekable &) = delete;
  FileDataContainerUnseekable &operator=(const FileDataContainerUnseekable &) = delete;
  ~FileDataContainerUnseekable() override;

  bool Valid() const override { return true; }
  const std::uint8_t *RawBytes() const override;
  const std::uint8_t *DirectBytes() const override { return fullyCached_ ? cache_ : nullptr; }
  bool ReadFailed() const override { return readFailed_ || tooLarge_; }
  // The stream went on beyond the limit.
  bool TooLarge() const { return tooLarge_; }
  std::uint32_t Size() const override;
  std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override;
  bool HasRange(std::uint32_t pos, std::uint32_t length) const override;
  std::uint32_t ClampRange(std::uint32_t pos, std::uint32_t length) const override;

protected:
  explicit FileDataContainerUnseekable(std::uint32_t maxBytes = kMaxCachedBytes) : maxBytes_(maxBytes) {}
  virtual bool StreamAtEnd() const = 0;
  // Whether the stream's end came from an error rather than the end of its data.
  virtual bool StreamFailed() const { return false; }
  virtual std::uint32_t StreamRead(void *dst, std::uint32_t count) const = 0;

private:
  void EnsureRoom(std::uint32_t extra) const;
  void CacheUpTo(std::uint32_t pos, std::uint32_t length) const;
  void CacheEverything() const;
  // Reads up to want bytes at the end of the cache; false once the stream is done.
  bool ReadMore(std::uint32_t want) const;

  std::uint32_t maxBytes_;
  mutable std::uint8_t *cache_ = nullptr;
  mutable std::size_t capacity_ = 0;
  mutable std::uint32_t cachedBytes_ = 0;
  mutable bool fullyCached_ = false;
  mutable bool readFailed_ = false;
  mutable bool tooLarge_ = false;
};

class FileDataContainerStdStream final : public FileDataContainerUnseekable {
public:
  explicit FileDataContainerStdStream(std::istream &stream, std::uint32_t maxBytes = kMaxCachedBytes)
      : FileDataContainerUnseekable(maxBytes), stream_(stream) {}

protected:
  bool StreamAtEnd() const override;
  bool StreamFailed() const override;
  std::uint32_t StreamRead(void *dst, std::uint32_t count) const override;

private:
  std::istream &stream_;
  mutable bool threw_ = false;
};

// Whether the stream can tell and seek to its beginning and end; leaves it where it was.
bool StreamIsSeekable(std::istream &stream);

// ------------------------------------------------------------------------------------------
// Chunk lists

// A chunk identifier as one 32-bit value built from its four bytes in file order, so that the
// same id compares equal in RIFF and IFF lists.
constexpr std::uint32_t ChunkId(const char (&id)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24);
}

enum class ChunkKind {
  Riff,  // little-endian lengths
  Iff,   // big-endian lengths
};

struct ChunkHeader {
  std::array<std::uint8_t, 4> idBytes{};
  std::uint32_t length = 0;

  std::uint32_t GetID() const {
    return static_cast<std::uint32_t>(idBytes[0]) | (static_cast<std::uint32_t>(idBytes[1]) << 8) |
           (static_cast<std::uint32_t>(idBytes[2]) << 16) | (static_cast<std::uint32_t>(idBytes[3]) << 24);
  }
};

class FileCursor;
class ChunkList;

// ------------------------------------------------------------------------------------------
// Text fields

enum class TextMode {
  ZeroOrFull,      // up to the first zero byte or the whole field
  ZeroTerminated,  // the field's last byte is reserved for the terminator
  SpacePadded,     // zero bytes become spaces, trailing padding is removed
};

// ------------------------------------------------------------------------------------------

class FileCursor {
public:
  using pos_type = std::uint32_t;

  // An empty, invalid cursor (over a dummy source), never null.
  FileCursor();
  explicit FileCursor(std::shared_ptr<const IFileDataContainer> source, pos_type position = 0)
      : source_(source ? std::move(source) : std::make_shared<FileDataContainerDummy>()), pos_(position) {}

  // The caller keeps the block alive while any cursor over it exists. Sizes beyond 32 bits are cut.
  static FileCursor FromMemory(const void *data, std::size_t size);
  // Seekable streams are read through directly (position 0 is the stream's beginning); others are
  // cached lazily from their current position. The stream must outlive the cursors.
  static FileCursor FromStream(std::istream &stream);

  bool Valid() const { return source_->Valid(); }
  pos_type Size() const { return source_->Size(); }
  const std::uint8_t *RawBytes() const { return source_->RawBytes(); }
  // Null unless the source is contiguous memory already (see IFileDataContainer::DirectBytes).
  const std::uint8_t *DirectBytes() const { return source_->DirectBytes(); }
  bool ReadFailed() const { return source_->ReadFailed(); }
  pos_type Position() const { return pos_; }
  pos_type Remaining() const {
    const pos_type size = Size();
    return size > pos_ ? size - pos_ : 0;
  }
  bool HasBytes(pos_type n) const { return source_->HasRange(pos_, n); }
  bool AtEnd() const { return !HasBytes(1); }
  const std::shared_ptr<const IFileDataContainer> &Source() const { return source_; }

  void Rewind() { pos_ = 0; }
  bool SeekTo(pos_type pos);
  bool SkipBytes(pos_type n);
  bool StepBack(pos_type n);

  // Copies what is there (at most n bytes), advances by the number copied and returns it.
  pos_type ReadInto(void *dst, pos_type n);

  // Up to n bytes from the position as one contiguous block, without moving: points straight
  // into the source when it is memory, else into scratch, which receives a copy of just these
  // bytes. Returns the number of bytes available (fewer near the end); data is null when 0.
  pos_type View(pos_type n, const std::uint8_t *&data, std::vector<std::uint8_t> &scratch) const;

  // Exactly sizeof(T) bytes; on a short read returns false, keeps the position, and the record
  // holds whatever was copied.
  template <typename T>
  bool ReadRecord(T &record) {
    static_assert(std::is_trivially_copyable_v<T>);
    const pos_type got = source_->ReadAt(&record, pos_, static_cast<pos_type>(sizeof(T)));
    if (got < sizeof(T))
      return false;
    pos_ += got;
    return true;
  }

  // For records whose stored size may differ from ours: takes what is stored, zero-fills the rest
  // and skips the stored size.
  template <typename T>
  bool ReadRecordPrefix(T &record, pos_type storedSize) {
    static_assert(std::is_trivially_copyable_v<T>);
    const pos_type want = storedSize < sizeof(T) ? storedSize : static_cast<pos_type>(sizeof(T));
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    const pos_type got = source_->ReadAt(bytes, pos_, want);
    std::memset(bytes + got, 0, sizeof(T) - got);
    SkipBytes(storedSize);
    return true;
  }

  template <typename T, std::size_t N>
  bool ReadFixedArray(T (&array)[N]) {
    return ReadFixedArrayImpl(array, N);
  }
  template <typename T, std::size_t N>
  bool ReadFixedArray(std::array<T, N> &array) {
    return ReadFixedArrayImpl(array.data(), N);
  }

  // Resizes to count and reads little-endian elements. Fails when the data is short; the vector is
  // then zero-filled at the requested size, unless that size is far beyond anything the source
  // holds, in which case it is left empty rather than allocating for data that does not exist.
  template <typename T>
  bool ReadElements(std::vector<T> &vec, std::size_t count) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_trivially_copyable_v<T>);
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    const bool available = bytes <= std::numeric_limits<pos_type>::max() && HasBytes(static_cast<pos_type>(bytes));
    if (!available) {
      vec.clear();
      if (bytes <= kMaxSpeculativeBytes) {
        try {
          vec.resize(count);
        } catch (const std::bad_alloc &) {
          vec.clear();
        }
      }
      return false;
    }
    try {
      vec.assign(count, T{});
    } catch (const std::bad_alloc &) {
      vec.clear();
      return false;
    }
    for (auto &element : vec)
      element = ReadElement<T>();
    return true;
  }

  std::uint8_t ReadU8() { return ReadInt<std::uint8_t, false>(); }
  std::int8_t ReadI8() { return ReadInt<std::int8_t, false>(); }
  std::uint16_t ReadU16LE() { return ReadInt<std::uint16_t, false>(); }
  std::int16_t ReadI16LE() { return ReadInt<std::int16_t, false>(); }
  std::uint32_t ReadU32LE() { return ReadInt<std::uint32_t, false>(); }
  std::int32_t ReadI32LE() { return ReadInt<std::int32_t, false>(); }
  std::uint64_t ReadU64LE() { return ReadInt<std::uint64_t, false>(); }
  std::uint16_t ReadU16BE() { return ReadInt<std::uint16_t, true>(); }
  std::int16_t ReadI16BE() { return ReadInt<std::int16_t, true>(); }
  std::uint32_t ReadU32BE() { return ReadInt<std::uint32_t, true>(); }
  std::int32_t ReadI32BE() { return ReadInt<std::int32_t, true>(); }
  std::uint64_t ReadU64BE() { return ReadInt<std::uint64_t, true>(); }
  float ReadFloatLE() {
    const std::uint32_t bits = ReadU32LE();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  float ReadFloatBE() {
    const std::uint32_t bits = ReadU32BE();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // width bytes (at most sizeof(T)) as the low bytes of a little-endian number; signed targets
  // extend the sign of the last stored byte.
  template <typename T>
  T ReadNarrowLE(pos_type width) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    if (width == 0 || !HasBytes(width))
      return T{0};
    const pos_type take = width < sizeof(T) ? width : static_cast<pos_type>(sizeof(T));
    std::uint8_t buf[sizeof(T)] = {};
    source_->ReadAt(buf, pos_, take);
    pos_ += take;
    std::uint32_t value = 0;
    for (pos_type i = 0; i < take; i++)
      value |= static_cast<std::uint32_t>(buf[i]) << (8 * i);
    if constexpr (std::is_signed_v<T>) {
      if (take < 4 && (buf[take - 1] & 0x80))
        value |= ~std::uint32_t{0} << (8 * take);
    }
    return static_cast<T>(value);
  }

  // A number stored in width bytes: narrower fields as ReadNarrowLE, wider ones give their low
  // sizeof(T) bytes and the rest is skipped.
  template <typename T>
  T ReadWidthLE(pos_type width) {
    static_assert(std::is_integral_v<T>);
    if (width == 0 || !HasBytes(width))
      return T{0};
    if (width < sizeof(T)) {
      if constexpr (sizeof(T) <= 4)
        return ReadNarrowLE<T>(width);
      else {
        std::uint64_t value = 0;
        for (pos_type i = 0; i < width; i++)
          value |= static_cast<std::uint64_t>(ReadU8()) << (8 * i);
        if constexpr (std::is_signed_v<T>) {
          if (value & (std::uint64_t{1} << (8 * width - 1)))
            value |= ~std::uint64_t{0} << (8 * width);
        }
        return static_cast<T>(value);
      }
    }
    const T value = ReadInt<T, false>();
    SkipBytes(width - static_cast<pos_type>(sizeof(T)));
    return value;
  }

  // 7 bits per byte, most significant first, bit 7 = more follows. False for a number cut off by
  // the end of the data or wider than 32 bits (then out = 0xFFFFFFFF).
  bool ReadVarLength(std::uint32_t &out);

  // When all n bytes match, advances past them and returns true.
  bool MatchSignature(const void *bytes, pos_type n);
  template <std::size_t N>
  bool MatchSignature(const char (&text)[N]) {
    return MatchSignature(text, static_cast<pos_type>(N - 1));
  }

  // A text field of storedSize bytes; the cursor moves past the field (or to the end).
  template <std::size_t N>
  bool ReadText(char (&dest)[N], pos_type storedSize, TextMode mode) {
    return ReadTextIntoArray(dest, N, storedSize, mode);
  }
  template <std::size_t N>
  bool ReadText(std::array<char, N> &dest, pos_type storedSize, TextMode mode) {
    return ReadTextIntoArray(dest.data(), N, storedSize, mode);
  }
  bool ReadText(std::string &dest, pos_type storedSize, TextMode mode);

  // Reads bytes up to a zero byte; the zero, or the first byte beyond maxLength characters, is
  // consumed. True when dest is not empty.
  bool ReadZeroTerminatedString(std::string &dest, std::size_t maxLength);

  // A window of the source from pos; empty and invalid when nothing of it exists. This cursor
  // keeps its position.
  FileCursor SubCursorAt(pos_type pos, pos_type length) const;
  // The next length bytes as a window; this cursor moves past them (or to the end).
  FileCursor TakeSubCursor(pos_type length);

  ChunkList ReadChunkList(ChunkKind kind, pos_type alignment);

private:
  // Above this, a failed ReadElements does not allocate for data that is not there.
  static constexpr std::uint64_t kMaxSpeculativeBytes = 1u << 20;

  template <typename T, bool BigEndian>
  T ReadInt() {
    using U = std::make_unsigned_t<T>;
    std::uint8_t buf[sizeof(T)];
    if (source_->ReadAt(buf, pos_, sizeof(T)) < sizeof(T))
      return T{0};
    pos_ += sizeof(T);
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); i++) {
      const std::size_t shift = BigEndian ? 8 * (sizeof(T) - 1 - i) : 8 * i;
      value = static_cast<U>(value | (static_cast<U>(buf[i]) << shift));
    }
    return static_cast<T>(value);
  }

  template <typename T>
  T ReadElement() {
    if constexpr (std::is_enum_v<T>)
      return static_cast<T>(ReadInt<std::underlying_type_t<T>, false>());
    else if constexpr (std::is_same_v<T, bool>)
      return ReadU8() != 0;
    else if constexpr (std::is_integral_v<T>)
      return ReadInt<T, false>();
    else if constexpr (std::is_same_v<T, float>)
      return ReadFloatLE();
    else {
      T value{};
      ReadRecord(value);
      return value;
    }
  }

  template <typename T>
  bool ReadFixedArrayImpl(T *array, std::size_t n) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * sizeof(T);
    if (bytes > std::numeric_limits<pos_type>::max() || !HasBytes(static_cast<pos_type>(bytes))) {
      for (std::size_t i = 0; i < n; i++)
        array[i] = T{};
      return false;
    }
    for (std::size_t i = 0; i < n; i++)
      array[i] = ReadElement<T>();
    return true;
  }

  bool ReadTextIntoArray(char *dest, std::size_t capacity, pos_type storedSize, TextMode mode);

  std::shared_ptr<const IFileDataContainer> source_;
  pos_type pos_ = 0;
};

struct ChunkEntry {
  ChunkHeader header;
  FileCursor data;
};

// The chunks of a RIFF or IFF list in file order; each cursor covers the chunk's body.
class ChunkList : public std::vector<ChunkEntry> {
public:
  // The first chunk with this id, or an empty, invalid cursor.
  FileCursor Find(std::uint32_t id) const;
  std::vector<FileCursor> FindAll(std::uint32_t id) const;
};

}  // namespace Quarvel
