/*
 * Keeps a bounded list of owned tunings and fills it from a stream. ReadTuningCollection tests
 * four signature bytes and passes the stream to the old-layout reader or, after going back to the
 * start, to the container reader. Both fill the caller's collection as they go. The old layout
 * adds through AppendTuning, which obeys the edit mask, while the container layout calls Add
 * directly. The stream readers and AppendTuning return true on failure, whereas Add and the small
 * read helpers return true on success.
 */
#include "soundlib/model/tuningcollection.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "support/SerializationContainer.h"

namespace Quarvel {

void TuningCollection::SetName(std::string name) {
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  name_ = std::move(name);
}

CTuningRTI* TuningCollection::FindTuning(std::string_view tuningName) {
  for (auto& t : tunings_)
    if (t->Name() == tuningName) return t.get();
  return nullptr;
}

bool TuningCollection::Add(std::unique_ptr<CTuningRTI> tuning) {
  if (tuning == nullptr || tunings_.size() >= kMaxTunings) return false;
  tunings_.push_back(std::move(tuning));
  return true;
}

// Add reports success and this function reports failure, hence the negation. A clear
// kEditAddTunings bit refuses the tuning before Add is asked.
bool AppendTuning(TuningCollection& collection, std::unique_ptr<CTuningRTI> tuning) {
  if (!(collection.EditMask() & TuningCollection::kEditAddTunings)) return true;
  return !collection.Add(std::move(tuning));
}

namespace {

constexpr uint32_t kMaxOldLayoutTunings = 50;
constexpr uint32_t kMaxOldLayoutNameV1 = 256;

bool ReadExactly(std::istream& stream, void* dst, uint32_t count) {
  return ReadEntryBytes(stream, dst, count) == count;
}

// Builds the value by shifts, so the host's byte order does not matter: bytes 34 12 become 0x1234.
// On a short read the target keeps its old value.
template <typename T>
bool ReadLE(std::istream& stream, T& value) {
  uint8_t bytes[sizeof(T)] = {};
  if (!ReadExactly(stream, bytes, sizeof(T))) return false;
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); i++) v = static_cast<std::make_unsigned_t<T>>(v | (std::make_unsigned_t<T>(bytes[i]) << (8 * i)));
  value = static_cast<T>(v);
  return true;
}

// Failures return true, like the public entry point.
bool ReadOldLayout(std::istream& stream, TuningCollection& collection) {
  uint32_t version = 0;
  if (!ReadLE(stream, version) || (version != 1 && version != 2)) return true;

  uint32_t nameLength = 0;
  // Version 1 stores a 32-bit length, which must be limited before it sizes the string; version 2
  // stores one byte, so it cannot exceed 255.
  if (version == 1) {
    if (!ReadLE(stream, nameLength) || nameLength > kMaxOldLayoutNameV1) return true;
  } else {
    uint8_t n = 0;
    if (!ReadLE(stream, n)) return true;
    nameLength = n;
  }
  std::string name(nameLength, '\0');
  name.resize(ReadEntryBytes(stream, name.data(), nameLength));
  collection.SetName(std::move(name));

  uint16_t editMask = 0;
  uint32_t count = 0;
  if (!ReadLE(stream, editMask) || !ReadLE(stream, count) || count > kMaxOldLayoutTunings) return true;
  for (uint32_t i = 0; i < count; i++) {
    if (stream.fail()) return true;
    auto tuning = ReadTuning(stream);
    if (tuning == nullptr) return true;
    if (AppendTuning(collection, std::move(tuning))) return true;
  }
  char marker[4] = {};
  if (!ReadExactly(stream, marker, 4) || std::memcmp(marker, "FSCT", 4) != 0) return true;
  // The stored mask goes in last because AppendTuning consults the collection's mask: a stored
  // mask without kEditAddTunings, set earlier, would make the first tuning fail.
  collection.SetEditMask(editMask);
  return false;
}

bool ReadContainerLayout(std::istream& stream, TuningCollection& collection) {
  SerializationContainer container(stream);
  container.ReadSerializationContainer("TC", 3);
  if (container.HasFailed()) return true;
  const std::vector<ContainerEntry>& entries = container.Entries();
  std::map<uint32_t, std::shared_ptr<const CTuningRTI>> readAt;  // by entry position; null = unreadable
  for (const ContainerEntry& entry : entries) {
    const std::string_view id = container.EntryId(entry);
    if (id == "0") {
      container.ReadEntryAt(entry, collection, [](std::istream& s, TuningCollection& c, uint32_t) {
        std::string name;
        ReadEntryText(s, name);
        c.SetName(std::move(name));
      });
    } else if (id == "1") {
      container.ReadEntryAt(entry, collection, [](std::istream& s, TuningCollection& c, uint32_t size) {
        uint16_t mask = 0;
        ReadEntryInteger(s, mask, size);
        c.SetEditMask(mask);
      });
    } else if (id == "2") {
      // Adding here does not depend on the collection's edit mask; a full collection skips the rest.
      if (collection.size() >= TuningCollection::kMaxTunings) continue;
      // Many entries may point at the same stored tuning; reading it once keeps hostile files
      // from multiplying the work of one large tuning by the number of entries.
      if (entry.position != 0) {
        const auto known = readAt.find(entry.position);
        if (known != readAt.end()) {
          // The collection owns each tuning singly, so a repeated entry needs its own copy. With
          // three entries at position 64, the first is parsed and the other two are copied from
          // it.
          if (known->second) collection.Add(std::make_unique<CTuningRTI>(*known->second));
          continue;
        }
      }
      container.ReadEntryAt(entry, collection, [&](std::istream& s, TuningCollection& c, uint32_t) {
        if (s.fail() || c.size() >= TuningCollection::kMaxTunings) return;
        auto tuning = ReadTuning(s);
        if (entry.position != 0) {
          // This copy has to be taken before the tuning is moved away below. A null result is
          // stored too, so an unreadable position is not parsed again.
          readAt[entry.position] = tuning ? std::make_shared<const CTuningRTI>(*tuning) : nullptr;
        }
        if (tuning) c.Add(std::move(tuning));
      });
    }
  }
  if (container.HasFailed()) return true;
  // Seeking does nothing on a stream whose fail bit is set, so the state is cleared first.
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(container.EndPosition()), std::ios::beg);
  return false;
}

}  // namespace

bool ReadTuningCollection(std::istream& stream, TuningCollection& collection) {
  const std::streampos start = stream.tellg();
  char signature[4] = {};
  if (ReadExactly(stream, signature, 4) && std::memcmp(signature, "HSCT", 4) == 0) {
    return ReadOldLayout(stream, collection);
  }
  stream.clear();
  if (start == std::streampos(-1)) return true;  // nowhere to go back to
  stream.seekg(start);
  return ReadContainerLayout(stream, collection);
}

TuningCollection MakeBuiltInTuningCollection() {
  TuningCollection collection("Built-in tunings");
  collection.Add(MakeBuiltInTuning());
  return collection;
}

}  // namespace Quarvel
