/*
 * Parses a keyed container from a stream that can tell its position, in three stages: header,
 * entry map, then the data of single entries. The header must be read first, because it records
 * the start position and the flags that decide how the later stages work. The map is read once, on
 * first need, and each entry request then clears the stream state and places the stream for the
 * caller's handler. Entry positions are kept relative to the container's start, while the data
 * start and end are absolute. Problems collect in the status word, and its fatal bit blocks the
 * later stages.
 */
#include "support/SerializationContainer.h"

#include <algorithm>
#include <limits>

namespace Quarvel {

namespace {

constexpr std::uint64_t kBit63 = std::uint64_t{1} << 63;
constexpr std::uint32_t kMaxEntries = 16000;
constexpr std::uint32_t kMaxShortText = 255;
constexpr std::uint32_t kMaxLongText = 1000000;

// Returns the number of bytes really read. A short read also leaves failbit on the stream, so
// further reads give 0 until the state is cleared.
std::uint32_t ReadRaw(std::istream &stream, void *dst, std::uint64_t count) {
  if (count == 0)
    return 0;
  stream.read(static_cast<char *>(dst), static_cast<std::streamsize>(count));
  const std::streamsize got = stream.gcount();
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

// Only ever turns ok to false, so one flag can cover several reads in a row. A missing byte gives
// 0.
std::uint8_t ReadByte(std::istream &stream, bool &ok) {
  std::uint8_t b = 0;
  if (ReadRaw(stream, &b, 1) != 1)
    ok = false;
  return b;
}

// Little-endian number of `count` bytes (at most 8); missing bytes are 0.
std::uint64_t ReadLE(std::istream &stream, std::uint8_t first, unsigned count, bool &ok) {
  // The caller has already taken the first byte to learn the length, so it goes in as the lowest
  // byte and only the rest is read.
  std::uint8_t bytes[8] = {first};
  if (count > 1 && ReadRaw(stream, bytes + 1, count - 1) != count - 1)
    ok = false;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < count; i++)
    v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return v;
}

// Moves forward without reading into memory where the stream can seek.
void SkipForward(std::istream &stream, std::uint64_t count) {
  if (count == 0 || stream.fail())
    return;
  const std::streampos here = stream.tellg();
  if (here != std::streampos(-1)) {
    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<std::streamoff>(here)) + count;
    if (target <= static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
      stream.seekg(static_cast<std::streamoff>(target), std::ios::beg);
      return;
    }
    stream.setstate(std::ios::failbit);
    return;
  }
  // Reaching the end in ignore() sets only eofbit, so failbit is set by hand to end the loop and
  // let callers notice the missing bytes.
  while (count > 0 && !stream.fail()) {
    const std::uint64_t step = std::min<std::uint64_t>(count, 1u << 20);
    stream.ignore(static_cast<std::streamsize>(step));
    if (static_cast<std::uint64_t>(stream.gcount()) < step)
      stream.setstate(std::ios::failbit);
    count -= step;
  }
}

// Reads up to count bytes into text, growing it only as far as the data actually goes.
void ReadTextBytes(std::istream &stream, std::string &text, std::uint32_t count) {
  text.clear();
  char buf[4096];
  while (count > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(count, sizeof buf);
    const std::uint32_t got = ReadRaw(stream, buf, step);
    text.append(buf, got);
    // A short chunk means the data ended: the text keeps what was there, and the stream stays
    // failed.
    if (got < step)
      break;
    count -= step;
  }
}

}  // namespace

// ---------------------------------------------------------------- adaptive integers

bool ReadAdaptiveInt64(std::istream &stream, std::uint64_t &value) {
  bool ok = true;
  const std::uint8_t first = ReadByte(stream, ok);
  // The low two bits give 1, 2, 4 or 8 bytes. For example, bytes 0x29 0x01 have low bits 1, so two
  // bytes form 0x0129, and shifting out the two length bits gives 74.
  const unsigned count = 1u << (first & 3);
  value = ReadLE(stream, first, count, ok) >> 2;
  return ok;
}

bool ReadAdaptiveInt32(std::istream &stream, std::uint32_t &value) {
  bool ok = true;
  const std::uint8_t first = ReadByte(stream, ok);
  // Here low bits 2 mean three bytes and 3 mean four, so this is not interchangeable with the
  // 64-bit form, which takes four and eight.
  const unsigned count = 1u + (first & 3);
  value = static_cast<std::uint32_t>(ReadLE(stream, first, count, ok) >> 2);
  return ok;
}

bool ReadAdaptiveInt16(std::istream &stream, std::uint16_t &value) {
  bool ok = true;
  const std::uint8_t first = ReadByte(stream, ok);
  // Only one length bit is used: 0x29 0x01 gives 0x0129 >> 1 = 148. The largest value is 32767.
  const unsigned count = 1u + (first & 1);
  value = static_cast<std::uint16_t>(ReadLE(stream, first, count, ok) >> 1);
  return ok;
}

// ---------------------------------------------------------------- header

bool SerializationContainer::MapPresent() const { return HasIds() || (headerFlags_ & (0x04 | 0x08 | 0x80)) != 0; }

// Does not clear an earlier failure: on a failed stream seekg does nothing and the result is
// false, so callers clear the state first where they want to recover.
bool SerializationContainer::SeekRelative(std::uint64_t offset) {
  const std::uint64_t target = static_cast<std::uint64_t>(start_) + offset;
  if (target > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
    stream_.setstate(std::ios::failbit);
    return false;
  }
  stream_.seekg(static_cast<std::streamoff>(target), std::ios::beg);
  return !stream_.fail();
}

void SerializationContainer::Skip(std::uint64_t count) { SkipForward(stream_, count); }

// Starts at the stream's current position and resets the earlier results, so one reader can take
// several containers in turn. headerRead_ becomes true only on the last line, so every early
// return keeps the map and the entries closed.
void SerializationContainer::ReadSerializationContainer(std::string_view expectedId, std::uint64_t expectedVersion) {
  status_ = 0;
  headerRead_ = false;
  mapRead_ = false;
  entries_.clear();
  idPool_.clear();
  entriesRead_ = 0;
  lastFound_ = static_cast<std::size_t>(-1);

  if (stream_.fail()) {
    status_ |= ContainerStatus::StreamErrorAtStart;
    return;
  }
  const std::streampos here = stream_.tellg();
  if (here == std::streampos(-1)) {
    // Positions are relative to the start; a stream that cannot tell cannot be read.
    status_ |= ContainerStatus::StreamErrorAtStart;
    return;
  }
  start_ = static_cast<std::streamoff>(here);
  // Until the header is complete, EndPosition() stays at the container's first byte.
  end_ = start_;

  bool ok = true;
  char signature[3] = {};
  if (ReadRaw(stream_, signature, 3) != 3 || std::string_view(signature, 3) != "228") {
    status_ |= ContainerStatus::BadSignature;
    return;
  }

  const std::uint8_t idLength = ReadByte(stream_, ok);
  // The length is a single byte, so 256 characters hold any id. The byte count is tested before
  // the comparison, so characters that were not read are never compared.
  char id[256];
  const std::uint32_t gotId = ReadRaw(stream_, id, idLength);
  if (!ok || gotId != idLength || std::string_view(id, idLength) != expectedId) {
    status_ |= ContainerStatus::WrongId;
    return;
  }

  headerFlags_ = ReadByte(stream_, ok);
  static constexpr std::uint32_t idSizes[4] = {0, 1, 2, 4};
  idSize_ = idSizes[headerFlags_ & 3];
  individualIdLengths_ = false;
  const bool wideDescriptions = (headerFlags_ & 0x40) != 0;

  std::uint32_t extension = 0;
  ReadAdaptiveInt32(stream_, extension);
  extensionFlags_ = 0;
  // The length must be at least 2, which keeps the subtraction from going below zero. With length
  // 5, a first byte of 0 means a flag byte follows and 3 bytes are skipped; any other first byte
  // means 4 are skipped and no flags are set.
  if (extension > 1) {
    const std::uint8_t x = ReadByte(stream_, ok);
    if (x != 0) {
      extension -= 1;
    } else {
      extensionFlags_ = ReadByte(stream_, ok);
      extension -= 2;
    }
    Skip(extension);
  }

  if (headerFlags_ & 0x10) {
    std::uint64_t version = 0;
    ReadAdaptiveInt64(stream_, version);
    // A newer version is only a warning, and reading goes on.
    if (version > expectedVersion)
      status_ |= ContainerStatus::NewerVersion;
  }
  if (headerFlags_ & 0x20) {
    const std::uint8_t n = ReadByte(stream_, ok);
    Skip(n);
  }
  if (extensionFlags_ & 0x01) {
    const std::uint8_t e = ReadByte(stream_, ok);
    if (e & 1) {
      individualIdLengths_ = true;
    } else {
      // Replaces the size chosen by the header flags: a byte of 10 gives ids of 5 bytes. Size 0 is
      // a warning, and entries are then read in sequence without ids.
      idSize_ = e >> 1;
      if (idSize_ == 0)
        status_ |= ContainerStatus::ZeroIdSize;
    }
  }
  fixedEntrySize_ = 0;
  if (extensionFlags_ & 0x02)
    ReadAdaptiveInt32(stream_, fixedEntrySize_);
  if (extensionFlags_ & 0x04) {
    std::uint16_t n = 0;
    ReadAdaptiveInt16(stream_, n);
    Skip(static_cast<std::uint64_t>(n) * (wideDescriptions ? 2 : 1));
  }
  if (extensionFlags_ & 0x08)
    Skip(5);

  std::uint64_t count = 0;
  ReadAdaptiveInt64(stream_, count);
  // Compared in 64 bits before narrowing, so a huge count cannot wrap to a small one.
  if (count > kMaxEntries) {
    status_ |= ContainerStatus::TooManyEntries;
    return;
  }
  entryCount_ = static_cast<std::uint32_t>(count);
  if (entryCount_ == 0)
    status_ |= ContainerStatus::NoEntries;

  mapStart_ = 0;
  if (MapPresent()) {
    ReadAdaptiveInt64(stream_, mapStart_);
    if (mapStart_ & kBit63) {
      status_ |= ContainerStatus::ValueTooLarge;
      return;
    }
  }

  // A header cut off by the end of the data leaves the stream unable to tell its position, which
  // lands here as well.
  const std::streampos end = stream_.tellg();
  const std::int64_t headerLength = end == std::streampos(-1) ? -1 : static_cast<std::streamoff>(end) - start_;
  if (headerLength < 0 || headerLength > std::int64_t{0xFFFFFFFF}) {
    status_ |= ContainerStatus::HeaderTooLong;
    return;
  }
  headerEnd_ = static_cast<std::uint32_t>(headerLength);
  end_ = start_ + headerEnd_;
  // Without a stored map this equality makes ReadContainerMap place the data directly after the
  // header.
  if (!MapPresent())
    mapStart_ = headerEnd_;
  headerRead_ = true;
}

// ---------------------------------------------------------------- map

void SerializationContainer::ReadContainerMap() {
  if (mapRead_ || !headerRead_ || HasFailed())
    return;
  // Set before any reading, so a map that fails is not parsed again.
  mapRead_ = true;

  const bool positionsStored = (headerFlags_ & 0x04) != 0;
  const bool sizesStored = (headerFlags_ & 0x08) != 0 && fixedEntrySize_ == 0;
  const bool descriptions = (headerFlags_ & 0x80) != 0;
  const bool wideDescriptions = (headerFlags_ & 0x40) != 0;
  bool positionsComputed = false;
  std::int64_t mapEnd = start_ + headerEnd_;

  // A fixed entry size without a map also enters the loop: nothing is read there, but every entry
  // still gets a size and a computed position.
  if (MapPresent() || fixedEntrySize_ != 0) {
    if (!SeekRelative(mapStart_)) {
      status_ |= ContainerStatus::StreamErrorAfterMapSeek;
      return;
    }
    // The count is limited to 16000 before this point, so the table stays small.
    entries_.reserve(entryCount_);
    std::uint64_t nextPosition = 0;
    for (std::uint32_t i = 0; i < entryCount_; i++) {
      // Reads past the end yield zeros, so one test per record is enough to stop on cut-off data.
      if (stream_.fail()) {
        status_ |= ContainerStatus::StreamErrorInMap;
        return;
      }
      ContainerEntry entry;
      std::uint32_t idLength = idSize_;
      if (individualIdLengths_) {
        std::uint16_t n = 0;
        ReadAdaptiveInt16(stream_, n);
        idLength = n;
      }
      if (idLength != 0) {
        // Ids go into one pool; a length that the data does not hold ends in the stream error
        // test above rather than in a large allocation.
        std::string id;
        ReadTextBytes(stream_, id, idLength);
        if (idPool_.size() + id.size() > 0xFFFFFFFFu) {
          status_ |= ContainerStatus::ValueTooLarge;
          return;
        }
        entry.idOffset = static_cast<std::uint32_t>(idPool_.size());
        // Fits in 16 bits, since the longest possible id length, from ReadAdaptiveInt16, is 32767.
        entry.idLength = static_cast<std::uint16_t>(id.size());
        idPool_ += id;
      }
      if (positionsStored) {
        std::uint64_t position = 0;
        ReadAdaptiveInt64(stream_, position);
        if (position & kBit63) {
          status_ |= ContainerStatus::ValueTooLarge;
          return;
        }
        entry.position = static_cast<std::uint32_t>(position);
      }
      if (fixedEntrySize_ != 0) {
        entry.size = fixedEntrySize_;
      } else if (sizesStored) {
        std::uint64_t size = 0;
        ReadAdaptiveInt64(stream_, size);
        if (size & kBit63) {
          status_ |= ContainerStatus::ValueTooLarge;
          return;
        }
        // A size too large for 32 bits becomes the unknown size.
        entry.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kUnknownEntrySize));
      }
      if (descriptions) {
        std::uint16_t n = 0;
        ReadAdaptiveInt16(stream_, n);
        Skip(static_cast<std::uint64_t>(n) * (wideDescriptions ? 2 : 1));
      }
      // Without stored positions, entries lie back to back, counted from 0 for now. An entry of
      // unknown size keeps position 0 and does not move the next one.
      if (!positionsStored && entry.size != kUnknownEntrySize) {
        entry.position = static_cast<std::uint32_t>(nextPosition);
        nextPosition += entry.size;
        positionsComputed = true;
      }
      entries_.push_back(entry);
    }
    // A record cut off by the end of the data is as bad as one that could not be started.
    if (stream_.fail()) {
      status_ |= ContainerStatus::StreamErrorInMap;
      return;
    }
    const std::streampos end = stream_.tellg();
    mapEnd = end == std::streampos(-1) ? start_ + headerEnd_ : static_cast<std::streamoff>(end);
  }

  end_ = std::max(end_, mapEnd);
  // A map directly behind the header pushes the data behind the map; otherwise the data follows
  // the header. With a 20-byte header, a map at 20 to 50 puts the data at 50, and a map at 200
  // leaves it at 20.
  dataStart_ = mapStart_ == headerEnd_ ? mapEnd : start_ + headerEnd_;
  // The end of the map was taken above, because this clears the state and moves the stream to the
  // data, where entries with position 0 are read.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(dataStart_), std::ios::beg);
  // The shift has to wait until the loop ends, since the data start may depend on the map's end.
  // Three entries of 10 bytes after a 20-byte header go from 0, 10, 20 to 20, 30, 40.
  if (positionsComputed) {
    const std::uint64_t shift = static_cast<std::uint64_t>(dataStart_ - start_);
    for (auto &entry : entries_)
      if (entry.size != kUnknownEntrySize)
        entry.position = static_cast<std::uint32_t>(entry.position + shift);
  }
  // Counts entries that nobody reads as well, so a following container is found even when some are
  // ignored.
  for (const auto &entry : entries_)
    if (entry.position != 0 && entry.size != kUnknownEntrySize)
      end_ = std::max<std::int64_t>(end_, start_ + std::int64_t{entry.position} + entry.size);
}

// After a failure inside the map, the list holds the records completed before it.
const std::vector<ContainerEntry> &SerializationContainer::Entries() {
  ReadContainerMap();
  return entries_;
}

// The view points into the id pool, so it is valid only until the next header is read.
std::string_view SerializationContainer::EntryId(const ContainerEntry &entry) const {
  if (static_cast<std::uint64_t>(entry.idOffset) + entry.idLength > idPool_.size())
    return {};
  return std::string_view(idPool_).substr(entry.idOffset, entry.idLength);
}

// ---------------------------------------------------------------- entries

bool SerializationContainer::PrepareEntry(std::string_view id, const ContainerEntry *&found) {
  found = nullptr;
  // A failed read inside an earlier handler does not stop later entries.
  stream_.clear();
  ReadContainerMap();
  if (!headerRead_ || HasFailed())
    return false;

  // The place is computed from the number of entries handled, so a handler that reads too little
  // or too much does not displace the next one. With size 10 and data at 20, the third request
  // seeks to 40.
  if (fixedEntrySize_ != 0 && (headerFlags_ & (0x04 | 0x08)) == 0) {
    stream_.seekg(static_cast<std::streamoff>(dataStart_ + static_cast<std::int64_t>(fixedEntrySize_) * entriesRead_),
                  std::ios::beg);
  }
  if (!HasIds())
    return true;  // entries are read one after another in the order they are asked for

  const std::size_t n = entries_.size();
  for (std::size_t k = 0; k < n; k++) {
    // The initial lastFound_ is the largest size_t, so adding 1 wraps to 0 and the first search
    // begins at entry 0. Repeated ids come out in stored order: with A, B, A, asking for A gives
    // entries 0, 2, then 0 again.
    const std::size_t i = (lastFound_ + 1 + k) % n;
    if (EntryId(entries_[i]) == id && entries_[i].idLength == id.size()) {
      lastFound_ = i;
      found = &entries_[i];
      if (found->position != 0)
        SeekRelative(found->position);
      return true;
    }
  }
  return false;
}

// Does not read the map itself, so the entry should come from Entries(), which does.
bool SerializationContainer::PrepareEntryAt(const ContainerEntry &entry) {
  stream_.clear();
  if (!headerRead_ || HasFailed())
    return false;
  if (entry.position != 0)
    SeekRelative(entry.position);
  return true;
}

// ---------------------------------------------------------------- handler helpers

std::uint32_t ReadEntryBytes(std::istream &stream, void *dst, std::uint32_t count) { return ReadRaw(stream, dst, count); }

void ReadEntryText(std::istream &stream, std::string &text) {
  std::uint64_t length = 0;
  ReadAdaptiveInt64(stream, length);
  // Bytes beyond the limit stay unread, unlike in ReadEntryLongText.
  ReadTextBytes(stream, text, static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kMaxShortText)));
}

void ReadEntryLongText(std::istream &stream, std::string &text) {
  bool ok = true;
  const std::uint8_t first = ReadByte(stream, ok);
  // Bits 2 and 3 give the number of extra bytes. For 0x24 0x01 that is one, so the length is
  // 0x0124 >> 4 = 18.
  const unsigned extra = (first >> 2) & 3;
  const std::uint64_t stored = ReadLE(stream, first, 1 + extra, ok) >> 4;
  if (!ok) {
    text.clear();
    return;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, kMaxLongText));
  ReadTextBytes(stream, text, length);
  // Skips only when the full limit was read; a shorter text means the data already ended. A stored
  // length of 1,000,500 skips 500 bytes.
  if (stored > length && text.size() == length)
    SkipForward(stream, stored - length);
}

}  // namespace Quarvel
