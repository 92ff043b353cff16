// Reader of the library's keyed, versioned container format: a header naming the container and
// its version, then entries found by a short id through an entry map. Tunings, tuning
// collections and the extension area of qvlm files are stored in it.
//
// Nothing here throws or logs: every problem is reported through the status word, and callers
// test its fatal bit (ContainerStatus::Fatal) to decide whether reading failed.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Quarvel {

namespace ContainerStatus {
inline constexpr std::uint32_t Fatal = 0x40000000;
inline constexpr std::uint32_t Warning = 0x20000000;
inline constexpr std::uint32_t StreamErrorAtStart = 0x40000001;
inline constexpr std::uint32_t StreamErrorAfterMapSeek = 0x40000002;
inline constexpr std::uint32_t BadSignature = 0x40000003;
inline constexpr std::uint32_t StreamErrorInMap = 0x40000004;
inline constexpr std::uint32_t ValueTooLarge = 0x40000005;
inline constexpr std::uint32_t WrongId = 0x40000006;
inline constexpr std::uint32_t TooManyEntries = 0x40000007;
inline constexpr std::uint32_t HeaderTooLong = 0x40000008;
inline constexpr std::uint32_t NoEntries = 0x20000080;
inline constexpr std::uint32_t ZeroIdSize = 0x20000100;
inline constexpr std::uint32_t NewerVersion = 0x20000200;
inline constexpr std::uint32_t EntryRead = 0x80000000;
}  // namespace ContainerStatus

// Adaptive little-endian integers: the low bits of the first byte give the number of bytes.
// Each returns false when a byte was missing (missing bytes count as 0).
bool ReadAdaptiveInt64(std::istream &stream, std::uint64_t &value);  // 1, 2, 4 or 8 bytes, >> 2
bool ReadAdaptiveInt32(std::istream &stream, std::uint32_t &value);  // 1 to 4 bytes, >> 2
bool ReadAdaptiveInt16(std::istream &stream, std::uint16_t &value);  // 1 or 2 bytes, >> 1

// Size passed to handlers when the entry's size is not known.
inline constexpr std::uint32_t kUnknownEntrySize = 0xFFFFFFFFu;

struct ContainerEntry {
  std::uint32_t idOffset = 0;  // into the reader's id pool
  std::uint32_t position = 0;  // relative to the container's first byte; 0 = read where the stream is
  std::uint32_t size = kUnknownEntrySize;
  std::uint16_t idLength = 0;
};

class SerializationContainer {
public:
  // The stream belongs to the caller and must outlive the reader.
  explicit SerializationContainer(std::istream &stream) : stream_(stream) {}

  // Reads and checks the header; afterwards Status() tells whether the container can be used.
  void ReadSerializationContainer(std::string_view expectedId, std::uint64_t expectedVersion);

  // Reads the entry map (done by the first ReadEntry when not called before).
  void ReadContainerMap();

  // Finds the entry with this id (searching on from the last one found, wrapping around) and
  // calls handler(stream, destination, size) positioned at its data. Returns whether it was found.
  template <typename T, typename Handler>
  bool ReadEntry(T &destination, std::string_view id, Handler &&handler) {
    const ContainerEntry *entry = nullptr;
    if (!PrepareEntry(id, entry))
      return false;
    handler(stream_, destination, entry ? entry->size : kUnknownEntrySize);
    EntryHandled();
    return true;
  }

  // The same for a given map entry, used to walk all entries in stored order.
  template <typename T, typename Handler>
  void ReadEntryAt(const ContainerEntry &entry, T &destination, Handler &&handler) {
    if (!PrepareEntryAt(entry))
      return;
    handler(stream_, destination, entry.size);
    EntryHandled();
  }

  // The entries in stored order (reads the map when needed).
  const std::vector<ContainerEntry> &Entries();
  std::string_view EntryId(const ContainerEntry &entry) const;

  // Absolute stream position of the furthest byte known to belong to the container so far: the
  // end of the header, the map, every entry of known size and whatever the handlers consumed.
  // Readers of containers stored one after another continue from here.
  std::int64_t EndPosition() const { return end_; }

  std::uint32_t Status() const { return status_; }
  bool HasFailed() const { return (status_ & ContainerStatus::Fatal) != 0; }
  std::uint32_t EntriesRead() const { return entriesRead_; }

private:
  bool PrepareEntry(std::string_view id, const ContainerEntry *&entry);
  bool PrepareEntryAt(const ContainerEntry &entry);
  void EntryHandled() {
    entriesRead_++;
    status_ |= ContainerStatus::EntryRead;
    NoteEnd(stream_.tellg());
  }
  void NoteEnd(std::streampos position) {
    if (position != std::streampos(-1) && static_cast<std::streamoff>(position) > end_)
      end_ = static_cast<std::streamoff>(position);
  }
  bool SeekRelative(std::uint64_t offset);
  void Skip(std::uint64_t count);
  bool HasIds() const { return idSize_ != 0 || individualIdLengths_; }
  bool MapPresent() const;

  std::istream &stream_;
  std::uint32_t status_ = 0;
  std::uint32_t entriesRead_ = 0;
  bool headerRead_ = false;
  bool mapRead_ = false;
  std::int64_t start_ = 0;
  std::uint8_t headerFlags_ = 0;
  std::uint8_t extensionFlags_ = 0;
  std::uint32_t idSize_ = 0;
  bool individualIdLengths_ = false;
  std::uint32_t fixedEntrySize_ = 0;
  std::uint32_t entryCount_ = 0;
  std::uint64_t mapStart_ = 0;
  std::uint32_t headerEnd_ = 0;
  std::int64_t dataStart_ = 0;
  std::int64_t end_ = 0;
  std::size_t lastFound_ = static_cast<std::size_t>(-1);
  std::vector<ContainerEntry> entries_;
  std::string idPool_;
};

// ---------------------------------------------------------------- entry handler helpers

// Reads min(size, sizeof(T)) bytes into a zero-initialised value from its least significant
// byte (an unknown size counts as larger). Floats are read as the bit pattern of an IEEE single.
std::uint32_t ReadEntryBytes(std::istream &stream, void *dst, std::uint32_t count);

namespace detail {
template <typename T, bool IsFloat = std::is_same_v<T, float>>
struct EntryBits {
  using type = std::make_unsigned_t<T>;
};
template <typename T>
struct EntryBits<T, true> {
  using type = std::uint32_t;
};
}  // namespace detail

template <typename T>
void ReadEntryInteger(std::istream &stream, T &value, std::uint32_t size) {
  static_assert(std::is_integral_v<T> || std::is_same_v<T, float>);
  using Bits = typename detail::EntryBits<T>::type;
  std::uint8_t bytes[sizeof(Bits)] = {};
  const std::uint32_t n = size < sizeof(Bits) ? size : static_cast<std::uint32_t>(sizeof(Bits));
  ReadEntryBytes(stream, bytes, n);
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(Bits); i++)
    bits = static_cast<Bits>(bits | (static_cast<Bits>(bytes[i]) << (8 * i)));
  if constexpr (std::is_same_v<T, float>) {
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    std::memcpy(&value, &bits, sizeof value);
  } else {
    value = static_cast<T>(bits);
  }
}

// Length by ReadAdaptiveInt64, limited to 255, then that many bytes.
void ReadEntryText(std::istream &stream, std::string &text);
// Length in the bits above the low nibble of 1 to 4 little-endian bytes, limited to 1,000,000;
// a longer stored text is skipped to its end.
void ReadEntryLongText(std::istream &stream, std::string &text);

}  // namespace Quarvel
