/*
 * Tests for reading serialization containers, driven by bytes made here. The small encoders at the
 * top write integers and texts, ContainerBuilder joins them into a whole container, and Reader
 * keeps the bytes, a stream over them and the container under test together. A test reads the
 * header first with ReadSerializationContainer and then asks for entries, each passed to a handler
 * that decodes it from the stream. The cases go from single integers through valid layouts and
 * nesting to cut, damaged and random input, where a status or an untouched variable is the
 * expected result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/MemoryStream.h"
#include "support/SerializationContainer.h"

using namespace Quarvel;

namespace {

// Appends the lowest bytes of v, least significant first, whatever the byte order of the host.
// Bits above the requested width are dropped without notice, so callers choose a width that fits.
// With 0x1234 and 2 bytes it appends 0x34, then 0x12.
void PutLE(std::string &out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Encodes v with a width code in the two lowest bits: codes 0 to 3 mean 1, 2, 4 or 8 bytes. That
// leaves 6, 14, 30 or 62 bits for the value, and larger values lose their top bits. 5 becomes 5 *
// 4 = 0x14 in one byte; 100 becomes 100 * 4 + 1 = 0x191, stored as 0x91 0x01. Of the forceBytes
// values only 8 has an effect.
std::string Adaptive64(std::uint64_t v, int forceBytes = 0) {
  unsigned code = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 30) ? 2 : 3;
  if (forceBytes == 8)
    code = 3;
  std::string out;
  PutLE(out, (v << 2) | code, 1u << code);
  return out;
}

// Here the two lowest bits count the extra bytes, so the widths are 1, 2, 3 or 4 bytes, unlike the
// 1, 2, 4, 8 of Adaptive64. 1000000 is below 2^22, so it takes code 2 and three bytes. The value
// must stay below 2^30 to survive.
std::string Adaptive32(std::uint32_t v) {
  const unsigned extra = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 22) ? 2 : 3;
  std::string out;
  PutLE(out, (static_cast<std::uint64_t>(v) << 2) | extra, extra + 1);
  return out;
}

// The lowest bit tells whether a second byte follows, leaving 7 or 15 bits for the value. 300
// becomes 300 * 2 + 1 = 601 = 0x0259, stored as 0x59 0x02. From 0x8000 on the top bit would be
// lost.
std::string Adaptive16(std::uint16_t v) {
  std::string out;
  if (v < 0x80)
    PutLE(out, static_cast<std::uint64_t>(v) << 1, 1);
  else
    PutLE(out, (static_cast<std::uint64_t>(v) << 1) | 1, 2);
  return out;
}

std::string U16(std::uint16_t v) {
  std::string s;
  PutLE(s, v, 2);
  return s;
}
std::string U32(std::uint32_t v) {
  std::string s;
  PutLE(s, v, 4);
  return s;
}
// A text is its byte count in the adaptive 64-bit form followed by the characters, without a
// terminator.
std::string Text(const std::string &s) { return Adaptive64(s.size()) + s; }

// Both strings may hold any bytes, zeros included; data is written unchanged, so it must already
// be encoded.
struct Entry {
  std::string id;
  std::string data;
};

// Writes containers the way the format allows: ids of individual length (or a fixed id size),
// the map after the data with positions and sizes, or right after the header with sizes only.
struct ContainerBuilder {
  std::string id = "CTB244RTI";
  // An empty optional leaves out the version field together with its flag bit 0x10.
  std::optional<std::uint64_t> version = 4;
  std::vector<Entry> entries;
  bool individualIds = true;
  unsigned fixedIdSizeCode = 0;  // H & 3 when ids are not of individual length
  bool mapAfterHeader = false;
  bool descriptions = false;
  // Replaces the real number of entries in the header, so that a container can announce more than
  // it holds.
  std::optional<std::uint64_t> storedCount;

  ContainerBuilder &add(std::string entryId, std::string data) {
    entries.push_back({std::move(entryId), std::move(data)});
    return *this;
  }

  // Puts the header together first, because the positions in the map depend on its final length.
  // The fields must follow in this order: signature, id, flags, extension, version, id-size byte,
  // entry count, map offset. Each optional field has to agree with its flag bit, otherwise
  // everything behind it is read from the wrong place.
  std::string build() const {
    // 0x04 announces positions in the map and 0x08 sizes. A map in front of the data stores sizes
    // only, so a reader has to add them up to find an entry.
    std::uint8_t h = mapAfterHeader ? 0x08 : (0x04 | 0x08);
    if (!individualIds)
      h |= fixedIdSizeCode;
    if (version)
      h |= 0x10;
    if (descriptions)
      h |= 0x80;
    std::string header = "228";
    // The id length has a single byte, so ids of up to 255 bytes can be written.
    header.push_back(static_cast<char>(id.size()));
    header += id;
    header.push_back(static_cast<char>(h));
    if (individualIds) {
      header += Adaptive32(2);  // extension: X = 0, F = 0x01
      header.push_back(0);
      header.push_back(0x01);
    } else {
      header += Adaptive32(0);
    }
    if (version)
      header += Adaptive64(*version);
    if (individualIds)
      header.push_back(0x01);  // every id carries its own length
    header += Adaptive64(storedCount ? *storedCount : entries.size());

    std::string data;
    std::string map;
    std::vector<std::uint64_t> offsets;
    for (const auto &e : entries) {
      // Taken before the data is appended, so each offset is the start of its entry counted from
      // the first data byte.
      offsets.push_back(data.size());
      data += e.data;
    }
    // Counts the offset field itself, whose width is forced to 8 because an adaptive width would
    // depend on the value being written. With the default id, version 4 and one entry, 20 bytes
    // come before the field, so the data or the map begins at byte 28.
    const std::uint64_t headerLength = header.size() + 8;  // map offset written with 8 bytes
    for (std::size_t i = 0; i < entries.size(); i++) {
      if (individualIds)
        map += Adaptive16(static_cast<std::uint16_t>(entries[i].id.size()));
      map += entries[i].id;
      // Positions count from the first byte of this container, not from the start of the data,
      // which is why the header length is added.
      if (!mapAfterHeader)
        map += Adaptive64(headerLength + offsets[i]);
      map += Adaptive64(entries[i].data.size());
      if (descriptions)
        map += Adaptive16(4) + "desc";
    }
    // Here the map begins directly behind the header; otherwise the data comes between them and
    // its length is added to the map offset.
    if (mapAfterHeader)
      return header + Adaptive64(headerLength, 8) + map + data;
    return header + Adaptive64(headerLength + data.size(), 8) + data + map;
  }
};

// Passes the entry's size on to the integer reader, so an entry may be narrower or wider than T.
// It also serves for float, whose stored bits are read as they are.
template <typename T>
auto IntegerHandler() {
  return [](std::istream &s, T &v, std::uint32_t size) { ReadEntryInteger(s, v, size); };
}
// The size is not needed because the text carries its own length.
auto TextHandler() {
  return [](std::istream &s, std::string &v, std::uint32_t) { ReadEntryText(s, v); };
}

// The order of the members matters: they are initialised as declared, the stream takes its pointer
// from bytes, and the container is built on the stream. The bytes must not change afterwards,
// since the stream was given a pointer into them.
struct Reader {
  explicit Reader(std::string data) : bytes(std::move(data)), stream(bytes.data(), bytes.size()), container(stream) {}
  std::string bytes;
  qvl::MemoryInputStream stream;
  SerializationContainer container;
};

}  // namespace

// ---------------------------------------------------------------- integers

TEST(SerializationAdaptiveInts, Examples) {
  struct Case {
    std::string bytes;
    int kind;  // 64, 32, 16
    std::uint64_t value;
    bool ok;
  };
  // The failing rows announce more bytes than they have. 0x07 ends in code 3, four bytes in the
  // 32-bit form, but only two are there; 0x01 in the 16-bit form asks for a second byte that is
  // missing.
  const std::vector<Case> cases = {
      {"\x14", 64, 5, true},
      {"\x91\x01", 64, 100, true},
      {Adaptive64(0x3FFFFFFFFFFFFFFFull), 64, 0x3FFFFFFFFFFFFFFFull, true},
      {"\x03\x01", 64, 0, false},  // eight bytes announced, two present
      {"", 64, 0, false},
      {Adaptive32(1000000), 32, 1000000, true},
      {"\x07\x00", 32, 1, false},
      {Adaptive16(300), 16, 300, true},
      {"\x0A", 16, 5, true},
      {"\x01", 16, 0, false},
  };
  for (std::size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    qvl::MemoryInputStream s(cases[i].bytes.data(), cases[i].bytes.size());
    bool ok;
    std::uint64_t value;
    if (cases[i].kind == 64) {
      ok = ReadAdaptiveInt64(s, value);
    } else if (cases[i].kind == 32) {
      std::uint32_t v;
      ok = ReadAdaptiveInt32(s, v);
      value = v;
    } else {
      std::uint16_t v;
      ok = ReadAdaptiveInt16(s, v);
      value = v;
    }
    EXPECT_EQ(ok, cases[i].ok);
    // After a failed read the number has no meaning, so the value given in a failing row is never
    // compared.
    if (ok) {
      EXPECT_EQ(value, cases[i].value);
    }
  }
}

// ---------------------------------------------------------------- valid containers

TEST(SerializationContainerRead, TuningLikeContainer) {
  float ratio = 1.5f;
  std::uint32_t ratioBits;
  // Copies the bits of the float into an integer, so 1.5 is stored as its four-byte pattern and
  // not converted to the number 1.
  std::memcpy(&ratioBits, &ratio, 4);
  for (bool mapAfterHeader : {false, true}) {
    SCOPED_TRACE(mapAfterHeader);
    ContainerBuilder b;
    b.mapAfterHeader = mapAfterHeader;
    b.descriptions = true;
    b.add("0", Text("Pythagorean")).add("1", U16(0x1234)).add("RTI3", U32(ratioBits)).add("RTI1", U16(0xFFF6));
    Reader r(b.build());
    r.container.ReadSerializationContainer("CTB244RTI", 4);
    ASSERT_EQ(r.container.Status(), 0u);

    std::string name;
    std::uint16_t mask = 0;
    float groupRatio = 0;
    std::uint16_t stepMin = 0;
    // A value no entry holds, to show that a failed lookup leaves the caller's variable alone.
    std::uint16_t missing = 77;
    // Asked in an order different from the stored one: the search wraps around.
    EXPECT_TRUE(r.container.ReadEntry(stepMin, "RTI1", IntegerHandler<std::uint16_t>()));
    EXPECT_TRUE(r.container.ReadEntry(name, "0", TextHandler()));
    EXPECT_TRUE(r.container.ReadEntry(groupRatio, "RTI3", IntegerHandler<float>()));
    EXPECT_TRUE(r.container.ReadEntry(mask, "1", IntegerHandler<std::uint16_t>()));
    EXPECT_FALSE(r.container.ReadEntry(missing, "RTI9", IntegerHandler<std::uint16_t>()));
    EXPECT_EQ(name, "Pythagorean");
    EXPECT_EQ(mask, 0x1234);
    EXPECT_EQ(groupRatio, 1.5f);
    // 0xFFF6 is 65526, which is -10 when the same 16 bits are taken as signed.
    EXPECT_EQ(static_cast<std::int16_t>(stepMin), -10);
    EXPECT_EQ(missing, 77);
    // The lookup of RTI9 is not counted, only the four that found their entry.
    EXPECT_EQ(r.container.EntriesRead(), 4u);
    EXPECT_EQ(r.container.Status(), ContainerStatus::EntryRead);

    const auto &entries = r.container.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(r.container.EntryId(entries[2]), "RTI3");
    EXPECT_EQ(entries[1].size, 2u);
  }
}

// Walking by entry instead of by id reaches both entries named 2, which a lookup would only return
// in turn. The stored version 4 is above the expected 3, and that must not count as a failure.
TEST(SerializationContainerRead, FixedOneByteIdsAndWalkInStoredOrder) {
  ContainerBuilder b;
  b.id = "TC";
  b.individualIds = false;
  b.fixedIdSizeCode = 1;
  b.add("0", Text("collection")).add("2", "T1").add("1", U16(7)).add("2", "T2");
  Reader r(b.build());
  r.container.ReadSerializationContainer("TC", 3);
  ASSERT_FALSE(r.container.HasFailed());
  std::vector<std::string> seen;
  for (const auto &entry : r.container.Entries()) {
    std::string data;
    r.container.ReadEntryAt(entry, data, [](std::istream &s, std::string &d, std::uint32_t size) {
      d.resize(size);
      s.read(d.data(), size);
    });
    seen.push_back(std::string(r.container.EntryId(entry)) + "=" + std::to_string(data.size()));
  }
  // Sizes are those of the stored data: "collection" has 10 characters and one length byte, hence
  // 11.
  EXPECT_EQ(seen, (std::vector<std::string>{"0=11", "2=2", "1=2", "2=2"}));
}

// Each search starts behind the entry found last and wraps at the end. From the first x it goes on
// to the third entry, and from there around to the first again.
TEST(SerializationContainerRead, RepeatedIdsAreFoundInTurn) {
  ContainerBuilder b;
  b.add("x", "\x01").add("y", "\x02").add("x", "\x03");
  Reader r(b.build());
  r.container.ReadSerializationContainer("CTB244RTI", 4);
  std::vector<int> got;
  for (int i = 0; i < 4; i++) {
    std::uint8_t v = 0;
    r.container.ReadEntry(v, "x", IntegerHandler<std::uint8_t>());
    got.push_back(v);
  }
  // Two entries named x alternate; a single entry is found again after a full turn.
  EXPECT_EQ(got, (std::vector<int>{1, 3, 1, 3}));
  // The search for y begins after the last x, wraps and finds the second entry. The next one
  // passes both x entries and comes back to the same y.
  std::uint8_t y1 = 0, y2 = 0;
  r.container.ReadEntry(y1, "y", IntegerHandler<std::uint8_t>());
  r.container.ReadEntry(y2, "y", IntegerHandler<std::uint8_t>());
  EXPECT_EQ(y1, 2);
  EXPECT_EQ(y2, 2);
}

TEST(SerializationContainerRead, VersionsAndCounts) {
  {
    ContainerBuilder b;
    // One above the expected 4. The status reports it, yet the entries stay readable.
    b.version = 5;
    b.add("1", U16(9));
    Reader r(b.build());
    r.container.ReadSerializationContainer("CTB244RTI", 4);
    EXPECT_EQ(r.container.Status(), ContainerStatus::NewerVersion);
    std::uint16_t v = 0;
    EXPECT_TRUE(r.container.ReadEntry(v, "1", IntegerHandler<std::uint16_t>()));
    EXPECT_EQ(v, 9);
  }
  {
    // An empty container is not an error but has a status of its own, and a lookup in it leaves
    // the variable at 5.
    ContainerBuilder b;
    Reader r(b.build());
    r.container.ReadSerializationContainer("CTB244RTI", 4);
    EXPECT_EQ(r.container.Status(), ContainerStatus::NoEntries);
    std::uint16_t v = 5;
    EXPECT_FALSE(r.container.ReadEntry(v, "1", IntegerHandler<std::uint16_t>()));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(r.container.EntriesRead(), 0u);
  }
  {
    ContainerBuilder b;
    b.version.reset();
    b.add("1", U16(3));
    Reader r(b.build());
    r.container.ReadSerializationContainer("CTB244RTI", 0);
    EXPECT_EQ(r.container.Status(), 0u);
  }
}

// An entry shorter than the integer fills the low bytes and leaves the rest zero, so one byte 0xAB
// gives 0x00AB. From a longer entry only the first four bytes are used, lowest first.
TEST(SerializationContainerRead, EntrySizesAndIntegerWidths) {
  ContainerBuilder b;
  b.add("one", "\xAB").add("six", "\x01\x02\x03\x04\x05\x06");
  Reader r(b.build());
  r.container.ReadSerializationContainer("CTB244RTI", 4);
  std::uint16_t small = 0;
  std::uint32_t wide = 0;
  r.container.ReadEntry(small, "one", IntegerHandler<std::uint16_t>());
  r.container.ReadEntry(wide, "six", IntegerHandler<std::uint32_t>());
  EXPECT_EQ(small, 0xAB);
  EXPECT_EQ(wide, 0x04030201u);
}

// Without a known size the width of the type decides. The fifth byte must stay unread, as the
// stream position of 4 confirms.
TEST(SerializationContainerRead, UnknownSizeReadsExactlyTheWidth) {
  const std::string bytes = "\x01\x02\x03\x04\x05";
  qvl::MemoryInputStream s(bytes.data(), bytes.size());
  std::uint32_t v = 0;
  ReadEntryInteger(s, v, kUnknownEntrySize);
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(s.tellg(), std::streampos(4));
}

TEST(SerializationContainerRead, EntriesWithoutIdsAreReadInTurn) {
  // No ids, no map: each ReadEntry takes the next bytes where the stream is.
  std::string bytes = "228";
  bytes.push_back(2);
  bytes += "qv";
  bytes.push_back(0);  // H: no ids, nothing in a map
  bytes += Adaptive32(0);
  bytes += Adaptive64(2);
  bytes += U16(0x1111) + U16(0x2222);
  Reader r(bytes);
  r.container.ReadSerializationContainer("qv", 0);
  ASSERT_FALSE(r.container.HasFailed());
  std::uint16_t a = 0, c = 0;
  // The ids asked for play no part here, since none are stored. The handler gets no usable size
  // either and has to state the width of 2 itself.
  r.container.ReadEntry(a, "anything", [](std::istream &s, std::uint16_t &v, std::uint32_t size) {
    EXPECT_EQ(size, kUnknownEntrySize);
    ReadEntryInteger(s, v, 2);
  });
  r.container.ReadEntry(c, "else", [](std::istream &s, std::uint16_t &v, std::uint32_t) { ReadEntryInteger(s, v, 2); });
  EXPECT_EQ(a, 0x1111);
  EXPECT_EQ(c, 0x2222);
}

TEST(SerializationContainerRead, FixedEntrySizeWithoutMap) {
  // F & 0x02: every entry is 3 bytes; the reader places each request at its slot.
  std::string bytes = "228";
  bytes.push_back(1);
  bytes += "f";
  bytes.push_back(0);
  bytes += Adaptive32(2);
  bytes.push_back(0);     // X = 0: extension flags follow
  bytes.push_back(0x02);  // fixed entry size
  bytes += Adaptive32(3);
  bytes += Adaptive64(2);
  // The lengths are given explicitly because a plain literal would end at its zero byte.
  bytes += std::string("\x01\x00\x09", 3) + std::string("\x02\x00\x09", 3);
  Reader r(bytes);
  r.container.ReadSerializationContainer("f", 0);
  ASSERT_FALSE(r.container.HasFailed());
  std::uint16_t a = 0, c = 0;
  // The handler reads only 2 of the 3 bytes; the next entry still starts at its slot.
  r.container.ReadEntry(a, "", [](std::istream &s, std::uint16_t &v, std::uint32_t) { ReadEntryInteger(s, v, 2); });
  // The data is 01 00 09 02 00 09. Going on from where the first handler stopped would read 09 02,
  // which is 0x0209; starting at the slot, byte 3, gives 2.
  r.container.ReadEntry(c, "", [](std::istream &s, std::uint16_t &v, std::uint32_t) { ReadEntryInteger(s, v, 2); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(c, 2);
}

// The inner container is read from the stream passed to the handler, and its positions count from
// its own first byte, not from that of the outer one. Both levels have an entry named n, so a
// mix-up would show in the result.
TEST(SerializationContainerRead, NestedContainerInsideAnEntry) {
  ContainerBuilder inner;
  inner.id = "qvlSeq";
  inner.add("n", Text("main")).add("l", U16(3));
  ContainerBuilder outer;
  outer.id = "qvlSeqC";
  // The id is a single zero byte. It needs an explicit length here and in the lookup, because the
  // literal alone would give an empty id.
  outer.add("n", "\x01").add(std::string(1, '\0'), inner.build());
  Reader r(outer.build());
  r.container.ReadSerializationContainer("qvlSeqC", 0x01260002);
  std::string name;
  std::uint16_t length = 0;
  EXPECT_TRUE(r.container.ReadEntry(name, std::string_view("\0", 1), [&](std::istream &s, std::string &n, std::uint32_t) {
    SerializationContainer nested(s);
    nested.ReadSerializationContainer("qvlSeq", 0x01260002);
    // A fatal assertion leaves only the handler, not the test; the checks on name and length below
    // then fail as well.
    ASSERT_FALSE(nested.HasFailed());
    nested.ReadEntry(n, "n", TextHandler());
    nested.ReadEntry(length, "l", IntegerHandler<std::uint16_t>());
  }));
  EXPECT_EQ(name, "main");
  EXPECT_EQ(length, 3);
}

// ---------------------------------------------------------------- texts

TEST(SerializationTexts, ShortAndLongTexts) {
  {
    const std::string bytes = Adaptive64(1000) + std::string(1000, 'a');
    qvl::MemoryInputStream s(bytes.data(), bytes.size());
    std::string t;
    ReadEntryText(s, t);
    EXPECT_EQ(t.size(), 255u);
  }
  {
    // 0x0054 has 1 in bits 2 and 3, so the field is two bytes long, and 0x54 >> 4 gives a size of
    // 5. The characters behind the fifth must not be taken.
    const std::string bytes = std::string("\x54\x00", 2) + "ABCDEtail";
    qvl::MemoryInputStream s(bytes.data(), bytes.size());
    std::string t;
    ReadEntryLongText(s, t);
    EXPECT_EQ(t, "ABCDE");
  }
  {
    const std::string bytes = "\x30xyzw";
    qvl::MemoryInputStream s(bytes.data(), bytes.size());
    std::string t;
    ReadEntryLongText(s, t);
    EXPECT_EQ(t, "xyz");
  }
  {
    // 1,000,010 bytes stored: 1,000,000 are taken, the rest skipped.
    const std::uint32_t stored = 1000010;
    std::string bytes;
    // 1000010 * 16 is 16000160, just below 2^24, so three bytes hold it.
    PutLE(bytes, (static_cast<std::uint64_t>(stored) << 4) | (2 << 2), 3);
    bytes += std::string(stored, 'q') + "!";
    qvl::MemoryInputStream s(bytes.data(), bytes.size());
    std::string t;
    ReadEntryLongText(s, t);
    EXPECT_EQ(t.size(), 1000000u);
    // The next character is the one behind the stored text, so the ten surplus characters were
    // consumed too.
    EXPECT_EQ(s.get(), '!');
  }
  {
    // A text whose length claims more than the data holds gets what is there.
    const std::string bytes = Adaptive64(200) + "short";
    qvl::MemoryInputStream s(bytes.data(), bytes.size());
    std::string t;
    ReadEntryText(s, t);
    EXPECT_EQ(t, "short");
  }
}

// ---------------------------------------------------------------- failures

TEST(SerializationContainerFailures, HeaderProblems) {
  ContainerBuilder tc;
  tc.id = "TC";
  tc.add("0", Text("x"));
  ContainerBuilder tooMany;
  // No entries are added, so the announced count alone has to cause the refusal.
  tooMany.storedCount = 16001;
  struct Case {
    const char *name;
    std::string bytes;
    std::uint32_t status;
  };
  // The cut header keeps 16 bytes, which ends inside the extension, before its flag byte. The cut
  // id is written as two literals because a C right after \x09 would be read as part of the
  // hexadecimal escape.
  const std::vector<Case> cases = {
      {"wrong id", tc.build(), ContainerStatus::WrongId},
      {"bad signature", "229\x02TC", ContainerStatus::BadSignature},
      {"empty", "", ContainerStatus::BadSignature},
      {"id cut off", "228\x09" "CTB", ContainerStatus::WrongId},
      {"too many entries", tooMany.build(), ContainerStatus::TooManyEntries},
      {"header cut off", ContainerBuilder{}.add("1", U16(1)).build().substr(0, 16), ContainerStatus::HeaderTooLong},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    r.container.ReadSerializationContainer("CTB244RTI", 4);
    // The mask limits the comparison to the bits that tell these failures apart; others may be set
    // as well.
    EXPECT_EQ(r.container.Status() & 0x4000000Fu, c.status);
    EXPECT_TRUE(r.container.HasFailed());
    // After a failed header no handler may run, not even for id 0, which the container with the
    // wrong id does hold.
    int calls = 0;
    std::uint16_t v = 0;
    r.container.ReadEntry(v, "1", [&](std::istream &, std::uint16_t &, std::uint32_t) { calls++; });
    r.container.ReadEntry(v, "0", [&](std::istream &, std::uint16_t &, std::uint32_t) { calls++; });
    EXPECT_EQ(calls, 0);
  }
}

// The signature is present in the data, so only the state of the stream can be the reason for this
// status.
TEST(SerializationContainerFailures, StreamAlreadyFailed) {
  std::istringstream s("228");
  s.setstate(std::ios::failbit);
  SerializationContainer c(s);
  c.ReadSerializationContainer("x", 0);
  EXPECT_EQ(c.Status(), ContainerStatus::StreamErrorAtStart);
}

TEST(SerializationContainerFailures, MapBeyondTheData) {
  ContainerBuilder b;
  b.add("1", U16(1)).add("2", U16(2));
  std::string bytes = b.build();
  // Each record has four bytes here: id length, id, position and size. Cutting three leaves only
  // the id length of the last one.
  bytes.resize(bytes.size() - 3);  // the map's last record is cut
  Reader r(bytes);
  r.container.ReadSerializationContainer("CTB244RTI", 4);
  // The header is intact, so the damage shows only when the first lookup needs the map. Even entry
  // 1, whose own record is complete, is then not found.
  ASSERT_FALSE(r.container.HasFailed());
  std::uint16_t v = 0;
  EXPECT_FALSE(r.container.ReadEntry(v, "1", IntegerHandler<std::uint16_t>()));
  EXPECT_EQ(r.container.Status() & 0x4000000Fu, ContainerStatus::StreamErrorInMap);
}

TEST(SerializationContainerFailures, EveryTruncationAndRandomDamageIsSurvived) {
  ContainerBuilder b;
  b.descriptions = true;
  b.add("0", Text("name")).add("1", U16(1)).add("3", std::string(40, 'n')).add("RTI0", Adaptive64(3) + U32(0) + U32(1) + U32(2));
  const std::string valid = b.build();
  // Goes through header, lookups and the walk without looking at the results, because with damaged
  // input any outcome is fine as long as the calls return. The walk reads each entry as a 16-bit
  // integer whatever it holds, so handlers also meet data that does not fit them.
  auto exercise = [](const std::string &bytes) {
    Reader r(bytes);
    r.container.ReadSerializationContainer("CTB244RTI", 4);
    std::string s;
    std::uint16_t v = 0;
    r.container.ReadEntry(s, "0", TextHandler());
    r.container.ReadEntry(v, "1", IntegerHandler<std::uint16_t>());
    r.container.ReadEntry(s, "3", [](std::istream &st, std::string &d, std::uint32_t) { ReadEntryLongText(st, d); });
    r.container.ReadEntry(s, "RTI0", TextHandler());
    for (const auto &entry : r.container.Entries())
      r.container.ReadEntryAt(entry, v, IntegerHandler<std::uint16_t>());
    return r.container.Status();
  };
  EXPECT_FALSE(exercise(valid) & ContainerStatus::Fatal);
  for (std::size_t len = 0; len < valid.size(); len++)
    exercise(valid.substr(0, len));
  // The fixed seed gives the same damage in each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; round++) {
    std::string damaged = valid;
    // One to four positions are overwritten; the same one may be hit twice or get the value it
    // already had.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; k++)
      damaged[rng() % damaged.size()] = static_cast<char>(rng());
    exercise(damaged);
    // Random bytes behind a valid signature and id.
    std::string junk = valid.substr(0, 13);
    const std::size_t n = rng() % 64;
    for (std::size_t k = 0; k < n; k++)
      junk.push_back(static_cast<char>(rng()));
    exercise(junk);
  }
}

TEST(SerializationContainerFailures, HugeIdLengthsDoNotAllocateAhead) {
  // 16000 entries, each claiming an id of 32767 bytes, with almost no data behind them.
  std::string header = "228";
  header += "\x01h";
  header.push_back(0x0C);  // positions and sizes in the map
  header += Adaptive32(2);
  header += std::string("\x00\x01", 2);  // extension flags: entry-id size byte follows
  header.push_back(0x01);                 // ids carry their own length
  header += Adaptive64(16000);
  // The map starts right behind the offset field and holds one id length and three of the 32767
  // bytes it claims. Reserving that much for all 16000 entries would take about 524 million bytes.
  const std::string bytes = header + Adaptive64(header.size() + 8, 8) + Adaptive16(32767) + "abc";
  Reader r(bytes);
  r.container.ReadSerializationContainer("h", 0);
  // 16000 entries are still accepted; 16001 are refused in the header test above.
  ASSERT_FALSE(r.container.HasFailed());
  std::uint16_t v = 0;
  EXPECT_FALSE(r.container.ReadEntry(v, "abc", IntegerHandler<std::uint16_t>()));
  EXPECT_EQ(r.container.Status() & 0x4000000Fu, ContainerStatus::StreamErrorInMap);
}
