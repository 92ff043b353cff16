// A tiny writer of stored tunings and tuning collections, for tests:
//
//   std::string bytes = tuning_test::StoredTuning{.name = "just", .ratios = {{1.0f, 1.5f}}}.build();
//   std::string collection = tuning_test::OldCollection({.tunings = {bytes}});
//
// Containers are written with individually sized ids and a map after the data that stores each
// entry's position and size; fields left empty are not written at all, so the reader keeps its
// defaults for them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tuning_test {

inline std::string LE(uint64_t v, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Adaptive numbers: the low bits of the first byte say how long they are.
inline std::string Adaptive64(uint64_t v, bool eightBytes = false) {
  unsigned code = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 30) ? 2 : 3;
  if (eightBytes) code = 3;
  return LE((v << 2) | code, 1u << code);
}
inline std::string Adaptive32(uint32_t v) {
  const unsigned extra = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 22) ? 2 : 3;
  return LE((uint64_t(v) << 2) | extra, extra + 1);
}
inline std::string Adaptive16(uint16_t v) { return v < 0x80 ? LE(uint64_t(v) << 1, 1) : LE((uint64_t(v) << 1) | 1, 2); }

inline std::string Float(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return LE(bits, 4);
}
inline std::string Text(const std::string& s) { return Adaptive64(s.size()) + s; }

struct Container {
  std::string id;
  uint64_t version = 1;
  std::vector<std::pair<std::string, std::string>> entries;
  // The map right after the header with sizes only (positions follow from the sizes) instead
  // of after the data with positions and sizes.
  bool mapFirst = false;

  // Map records that point at the data of an earlier entry (positions stored only).
  std::vector<std::pair<std::string, size_t>> aliases;

  Container& add(std::string entryId, std::string data) {
    entries.emplace_back(std::move(entryId), std::move(data));
    return *this;
  }
  Container& alias(std::string entryId, size_t entryIndex) {
    aliases.emplace_back(std::move(entryId), entryIndex);
    return *this;
  }

  std::string build() const {
    // Header flags: positions and sizes in the map, a version; ids of their own length.
    std::string header = "228";
    header.push_back(static_cast<char>(id.size()));
    header += id;
    header.push_back(static_cast<char>((mapFirst ? 0 : 0x04) | 0x08 | 0x10));
    header += Adaptive32(2);
    header.push_back(0);     // the extension holds flags
    header.push_back(0x01);  // an entry-id size byte follows
    header += Adaptive64(version);
    header.push_back(0x01);  // every id carries its own length
    header += Adaptive64(entries.size() + (mapFirst ? 0 : aliases.size()));
    const uint64_t dataStart = header.size() + 8;  // the map offset is written with 8 bytes
    std::string data, map;
    std::vector<uint64_t> positions;
    for (const auto& [entryId, bytes] : entries) {
      positions.push_back(dataStart + data.size());
      map += Adaptive16(static_cast<uint16_t>(entryId.size())) + entryId;
      if (!mapFirst) map += Adaptive64(dataStart + data.size());
      map += Adaptive64(bytes.size());
      data += bytes;
    }
    if (!mapFirst) {
      for (const auto& [entryId, index] : aliases) {
        map += Adaptive16(static_cast<uint16_t>(entryId.size())) + entryId;
        map += Adaptive64(positions.at(index)) + Adaptive64(entries.at(index).second.size());
      }
    }
    if (mapFirst) return header + Adaptive64(dataStart, true) + map + data;
    return header + Adaptive64(dataStart + data.size(), true) + data + map;
  }
};

// One tuning as stored; every field that is set becomes its entry.
struct StoredTuning {
  std::optional<std::string> name;
  std::optional<uint16_t> editMask;
  std::optional<uint16_t> type;  // 0 general, 1 repeating group, 3 equal steps
  std::optional<std::vector<std::pair<int16_t, std::string>>> noteNames;
  std::optional<uint32_t> fineSteps;
  std::optional<std::vector<float>> ratios;
  std::optional<int16_t> stepMin;
  std::optional<int16_t> groupSize;
  std::optional<float> groupRatio;
  std::optional<uint16_t> tableSize;
  uint64_t version = 0x05000004;
  std::vector<std::pair<std::string, std::string>> extraEntries;  // anything else, appended as given
  bool mapFirst = false;  // see Container

  Container container() const {
    Container c{.id = "CTB244RTI", .version = version, .entries = {}, .mapFirst = mapFirst};
    if (name) c.add("0", Text(*name));
    if (editMask) c.add("1", LE(*editMask, 2));
    if (type) c.add("2", LE(*type, 2));
    if (noteNames) {
      std::string d = Adaptive64(noteNames->size());
      for (const auto& [note, text] : *noteNames) {
        d += LE(static_cast<uint16_t>(note), 2);
        d.push_back(static_cast<char>(text.size()));
        d += text;
      }
      c.add("3", d);
    }
    if (fineSteps) c.add("4", LE(*fineSteps, 4));
    if (ratios) {
      std::string d = Adaptive64(ratios->size());
      for (float r : *ratios) d += Float(r);
      c.add("RTI0", d);
    }
    if (stepMin) c.add("RTI1", LE(static_cast<uint16_t>(*stepMin), 2));
    if (groupSize) c.add("RTI2", LE(static_cast<uint16_t>(*groupSize), 2));
    if (groupRatio) c.add("RTI3", Float(*groupRatio));
    if (tableSize) c.add("RTI4", LE(*tableSize, 2));
    for (const auto& e : extraEntries) c.add(e.first, e.second);
    return c;
  }
  std::string build() const { return container().build(); }
};

// The old collection layout: "HSCT", version, name, edit mask, count, the tunings, "FSCT".
struct OldCollection {
  uint32_t version = 2;
  std::string name = "old";
  uint16_t editMask = 0xFFFF;
  std::vector<std::string> tunings;    // stored tunings (StoredTuning::build)
  std::optional<uint32_t> count;       // the stored count, when it should differ
  bool endMarker = true;

  std::string build() const {
    std::string out = "HSCT" + LE(version, 4);
    out += version == 1 ? LE(name.size(), 4) : LE(name.size(), 1);
    out += name;
    out += LE(editMask, 2) + LE(count ? *count : tunings.size(), 4);
    for (const auto& t : tunings) out += t;
    if (endMarker) out += "FSCT";
    return out;
  }
};

// The container layout: "0" name, "1" edit mask, one "2" per tuning.
struct ContainerCollection {
  std::optional<std::string> name;
  std::optional<uint16_t> editMask;
  std::vector<std::string> tunings;

  std::string build() const {
    Container c{.id = "TC", .version = 3, .entries = {}};
    if (name) c.add("0", Text(*name));
    if (editMask) c.add("1", LE(*editMask, 2));
    for (const auto& t : tunings) c.add("2", t);
    return c.build();
  }
};

}  // namespace tuning_test
