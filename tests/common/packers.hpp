// Tiny writers of the packed and wrapped forms a module file can arrive in, so that a test can
// wrap any module it builds in a line:
//
//   auto mod = quarvel_test::ModWriter("M.K.")...build();
//   auto xpk = quarvel_test::xpk_pack(mod);             // XPK, SQSH chunks
//   auto pp = quarvel_test::pp20_pack(mod);             // PowerPacker
//   auto mm = quarvel_test::mmcmp_pack(mod, {...});     // MMCMP, stored and coded blocks
//   auto umx = quarvel_test::UmxWriter().music(mod).build();
//   auto j2b = quarvel_test::j2b_wrap(riffSong);
//
// The compressors are real ones (greedy, not clever): their output goes through every code path
// of the matching decoder. Lower-level pieces (bit writers, raw chunk and block layouts) are
// exposed so that damaged and hand-made streams are a few lines too.
// Nothing here depends on the library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel_test {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- bit writers

// Most significant bit first (XPK SQSH streams).
class MsbBitWriter {
 public:
  void put(uint32_t value, uint32_t bits);
  size_t bit_count() const { return bits_; }
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// Least significant bit first (MMCMP blocks).
class LsbBitWriter {
 public:
  void put(uint32_t value, uint32_t bits);
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// ---------------------------------------------------------------- XPK (SQSH)

struct XpkOptions {
  uint32_t chunkSize = 4096;  // output bytes per chunk (at most 65535)
  bool stored = false;        // type-0 chunks instead of compressed ones
  bool endChunk = true;       // finish with a chunk of type 15, as packers do
};

// One compressed chunk of data[start, end): matches may reach back into earlier output.
Bytes sqsh_chunk(const Bytes &data, size_t start, size_t end);
// A stored chunk.
Bytes xpk_stored_chunk(const Bytes &data);
// A compressed chunk from a hand-written bit stream: first output byte, unpacked length.
Bytes sqsh_raw_chunk(uint8_t firstByte, uint16_t unpackedLength, const Bytes &stream);
// The 36-byte header followed by the chunks; packed length fields follow the chunk bytes unless
// given.
Bytes xpk_file(uint32_t unpackedLength, const Bytes &chunks, std::optional<uint32_t> packedLength = {},
               const std::string &method = "SQSH");
Bytes xpk_pack(const Bytes &data, const XpkOptions &options = {});

// ---------------------------------------------------------------- PP20

// Four offset widths in bits. The match search window follows the widest one.
Bytes pp20_pack(const Bytes &data, std::array<uint8_t, 4> widths = {9, 9, 10, 10});

// A PP20 file from a bit sequence in the order the decoder reads it (the first bit read first);
// the writer adds the skip bits that fill the last byte.
Bytes pp20_file(std::array<uint8_t, 4> widths, const std::vector<bool> &bitsInReadOrder, uint32_t unpackedLength);

// ---------------------------------------------------------------- MMCMP

struct MmcmpBlockSpec {
  enum Kind { Stored, Coded8, Coded16 };
  Kind kind = Stored;
  // Where the block's values go: (output position, size in bytes) each; its values are taken
  // from the data at those places in this order.
  std::vector<std::pair<uint32_t, uint32_t>> subBlocks;
  bool delta = false;         // 0x0002
  bool unsigned16 = false;    // 0x0200: 16-bit values stored without sign conversion
  uint16_t initialWidth = 7;  // coded blocks
  // Coded blocks: the values after this many are not coded; an end mark follows instead.
  std::optional<uint32_t> endAfter;
  // Raw header overrides for damaged-file tests.
  std::optional<uint16_t> flags;
  std::optional<uint32_t> packedSize;
  std::optional<uint16_t> tableSize;
  std::optional<Bytes> body;  // block data written instead of the coded values (table included)
};

// The file with one block per description; the data gives the values each block stores.
Bytes mmcmp_pack(const Bytes &data, const std::vector<MmcmpBlockSpec> &blocks);
// A typical layout: the first `storedPrefix` bytes stored, the rest as one 8-bit delta-coded
// block split into two sub-blocks.
Bytes mmcmp_pack(const Bytes &data, uint32_t storedPrefix);

// ---------------------------------------------------------------- Unreal packages

// Compact index as packages store signed numbers.
Bytes umx_compact_index(int32_t value);

class UmxWriter {
 public:
  struct Import {
    int32_t classPackage = 0, className = 0, package = 0, objectName = 0;
  };
  struct Export {
    int32_t classIndex = 0, superIndex = 0, objectName = 0;
    Bytes serial;                         // the object's serial data
    std::optional<int32_t> serialSize;    // default: serial.size()
    std::optional<int32_t> serialOffset;  // default: where the serial data is written
  };

  explicit UmxWriter(uint16_t version = 61) : version_(version) {}

  UmxWriter &name(std::string n);
  UmxWriter &import(Import i);
  UmxWriter &exp(Export e);
  // Names "music" (index 0), "core", "class" and "song"; one import of class Music and one
  // music export per call holding the file.
  UmxWriter &music(const Bytes &file);
  // Header count overrides (damaged files).
  UmxWriter &counts(std::optional<uint32_t> names, std::optional<uint32_t> imports, std::optional<uint32_t> exports);

  // The serial data of a music object holding `file` for this version.
  Bytes music_serial(const Bytes &file) const;
  Bytes build() const;

 private:
  uint16_t version_;
  std::vector<std::string> names_;
  std::vector<Import> imports_;
  std::vector<Export> exports_;
  std::optional<uint32_t> nameCount_, importCount_, exportCount_;
};

// ---------------------------------------------------------------- J2B, WAVE, MO3

struct J2bOptions {
  bool secondMark = false;               // DE AD BA BE instead of DE AD BE AF
  std::optional<uint32_t> crc;           // stored checksum override
  std::optional<uint32_t> totalLength;   // stored file length override
  std::optional<uint32_t> unpackedLength;
};
// The zlib-compressed container around a RIFF-form song.
Bytes j2b_wrap(const Bytes &inner, const J2bOptions &options = {});

// A RIFF WAVE file: interleaved frames as stored.
Bytes wav_file(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample, const Bytes &data,
               uint16_t formatTag = 1);

// The stand-in MO3 layout the test decoder library understands: "MO3", a mode byte, a size
// field and, from offset 12, the plain module file it "decodes" to.
inline constexpr uint8_t kFakeMo3Plain = 5;
inline constexpr uint8_t kFakeMo3Fail = 'F';  // the decoder reports failure
Bytes fake_mo3(const Bytes &module, uint8_t mode = kFakeMo3Plain, std::optional<uint32_t> sizeField = {});

}  // namespace quarvel_test
