// Unreal packages: the game engine's object archive. Music objects in it hold a whole module
// file (or a WAVE file, which is played as a song of its own).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/WavReader.h"
#include "support/MessageTemplate.h"

namespace Quarvel {

namespace {

// Finds the music objects of an Unreal package and hands the file inside them to the module
// readers; it also turns a WAVE file into a playable song. LoadUMX reads the header, the names and
// the imports, then walks the exports. An export's class leads through an import to a name, and
// the object is tried only if that name is "music". EmbeddedFile steps over the fields in front of
// the embedded file, whose layout depends on the package version, and the readers, LoadWAV among
// them, are then tried in turn. Names and imports must be read before the exports, which are
// resolved through both.
constexpr uint32_t kPackageTag = 0x9E2A83C1;
// 4 bytes of tag, 2 of version, 6 that are skipped and 24 for the three pairs of count and offset,
// so the one size check in ReadPackageHeader covers all its reads.
constexpr uint32_t kHeaderSize = 36;

struct PackageHeader {
  uint16_t version = 0;
  uint32_t nameCount = 0, nameOffset = 0;
  uint32_t exportCount = 0, exportOffset = 0;
  uint32_t importCount = 0, importOffset = 0;
};

bool ReadPackageHeader(FileCursor& file, PackageHeader& header) {
  file.Rewind();
  if (!file.HasBytes(kHeaderSize) || file.ReadU32LE() != kPackageTag) return false;
  header.version = file.ReadU16LE();
  file.SkipBytes(2 + 4);  // licensee version, package flags
  header.nameCount = file.ReadU32LE();
  header.nameOffset = file.ReadU32LE();
  header.exportCount = file.ReadU32LE();
  header.exportOffset = file.ReadU32LE();
  header.importCount = file.ReadU32LE();
  header.importOffset = file.ReadU32LE();
  return true;
}

// Sign, continuation flag and 6 bits in the first byte, then up to four bytes of 7 bits each.
// Bytes past the end read as 0.
int32_t ReadCompactIndex(FileCursor& file) {
  const uint8_t first = file.ReadU8();
  uint64_t magnitude = first & 0x3F;
  // The following bytes supply bits 6, 13, 20 and 27 upwards. For example 0xC5 0x02 has the sign
  // and the continuation flag set and 5 in its low bits, so the magnitude is 5 + (2 << 6) = 133
  // and the result is -133.
  if (first & 0x40) {
    uint32_t shift = 6;
    for (int i = 1; i < 5; i++, shift += 7) {
      const uint8_t next = file.ReadU8();
      magnitude |= uint64_t(next & 0x7F) << shift;
      if (!(next & 0x80)) break;
    }
  }
  // Five bytes can carry 34 bits, of which the low 32 are kept. The negation is done unsigned
  // because it cannot overflow there.
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return static_cast<int32_t>((first & 0x80) ? 0u - value : value);
}

std::string ReadName(FileCursor& file, uint16_t version) {
  std::string name;
  if (version >= 64 && ReadCompactIndex(file) < 1) return name;
  // The text runs to its zero byte whatever length came before it.
  while (!file.AtEnd()) {
    const char c = static_cast<char>(file.ReadU8());
    if (c == 0) break;
    // ASCII capitals are folded to lower case, so LoadUMX can find the class name with a plain
    // comparison, however the package spells it.
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  file.SkipBytes(4);  // object flags
  return name;
}

struct ExportEntry {
  int32_t classIndex = 0;
  int32_t serialSize = 0;
  int32_t serialOffset = 0;
};

ExportEntry ReadExport(FileCursor& file, uint16_t version) {
  ExportEntry entry;
  entry.classIndex = ReadCompactIndex(file);
  ReadCompactIndex(file);  // super class
  if (version >= 60) file.SkipBytes(4);  // package
  ReadCompactIndex(file);  // object name
  file.SkipBytes(4);       // object flags
  entry.serialSize = ReadCompactIndex(file);
  // The offset is stored only for objects that have data. Reading it regardless would swallow the
  // start of the next entry.
  if (entry.serialSize > 0) entry.serialOffset = ReadCompactIndex(file);
  return entry;
}

// The embedded file inside a music object's serial data.
FileCursor EmbeddedFile(FileCursor serial, uint16_t version) {
  // The cursor is a copy, so the caller's stays where it was. These two tests add up: a version
  // below 40 skips 24 bytes, one from 40 to 59 skips 16.
  if (version < 40) serial.SkipBytes(8);
  if (version < 60) serial.SkipBytes(16);
  ReadCompactIndex(serial);
  if (version >= 120) {
    ReadCompactIndex(serial);
    serial.SkipBytes(8);
  } else if (version >= 100) {
    serial.SkipBytes(4);
    ReadCompactIndex(serial);
    serial.SkipBytes(4);
  } else if (version >= 62) {
    ReadCompactIndex(serial);
    serial.SkipBytes(4);
  } else {
    ReadCompactIndex(serial);
  }
  const int32_t size = ReadCompactIndex(serial);
  // A size of zero or less must be caught before the cast, which would turn -1 into 4294967295.
  // The caller then gets a default cursor.
  if (size <= 0) return FileCursor();
  return serial.TakeSubCursor(static_cast<uint32_t>(size));
}

using Reader = bool (CSoundFile::*)(FileCursor&, LoadFlags);

// The order matters, since LoadUMX stops at the first reader that accepts the data.
constexpr Reader kPackagedReaders[] = {
    &CSoundFile::LoadIT,  &CSoundFile::LoadXM,  &CSoundFile::LoadS3M, &CSoundFile::LoadWAV, &CSoundFile::LoadSTM,
    &CSoundFile::Load669, &CSoundFile::LoadFAR, &CSoundFile::LoadMOD, &CSoundFile::LoadM15,
};

}  // namespace

bool CSoundFile::LoadUMX(FileCursor& file, LoadFlags loadFlags) {
  PackageHeader header;
  if (!ReadPackageHeader(file, header)) return false;
  const uint16_t version = header.version;

  // The counts come from the file unchecked; reading stops where the data does, since every
  // entry takes at least one byte.
  if (!file.SeekTo(header.nameOffset)) return false;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < header.nameCount && !file.AtEnd(); i++) names.push_back(ReadName(file, version));

  if (!file.SeekTo(header.importOffset)) return false;
  std::vector<uint32_t> importNames;
  for (uint32_t i = 0; i < header.importCount && !file.AtEnd(); i++) {
    ReadCompactIndex(file);  // class package
    ReadCompactIndex(file);  // class name
    if (version < 60)
      ReadCompactIndex(file);  // package
    else
      file.SkipBytes(4);
    const int32_t objectName = ReadCompactIndex(file);
    if (objectName >= 0 && static_cast<uint32_t>(objectName) < header.nameCount)
      importNames.push_back(static_cast<uint32_t>(objectName));
  }

  if (!file.SeekTo(header.exportOffset)) return false;

  // The song is reset only after all three tables were reached, so a file turned down before this
  // point leaves it as it was.
  ResetForFormat(ModuleType::None);
  m_MadeWithTracker = qvl::FormatTemplate("Unreal Package v%1", version);

  for (uint32_t i = 0; i < header.exportCount && file.HasBytes(4); i++) {
    const ExportEntry entry = ReadExport(file, version);
    if (entry.serialSize <= 0 || entry.classIndex >= 0) continue;
    // Negative class indices count imports from -1 down: -1 is entry 0, -3 is entry 2. The 64-bit
    // type keeps the negation of the lowest 32-bit value from overflowing.
    const int64_t import = -int64_t(entry.classIndex) - 1;
    if (import >= static_cast<int64_t>(importNames.size())) continue;
    const uint32_t nameIndex = importNames[static_cast<size_t>(import)];
    // The name index was checked against the count in the header, but the list is shorter if the
    // data ended early, so it is checked again here.
    if (nameIndex >= names.size() || names[nameIndex] != "music") continue;

    // A header-only call is content with an export of the right class and does not look at the
    // object's data.
    if (loadFlags == LoadFlags::HeaderOnly) return true;
    if (entry.serialOffset < 0) continue;
    const FileCursor serial =
        file.SubCursorAt(static_cast<uint32_t>(entry.serialOffset), static_cast<uint32_t>(entry.serialSize));
    if (!serial.Valid()) continue;
    const FileCursor inner = EmbeddedFile(serial, version);
    for (Reader reader : kPackagedReaders) {
      // A reader moves the cursor it is given, so each one gets a fresh copy set to the start.
      FileCursor probe = inner;
      probe.Rewind();
      if ((this->*reader)(probe, loadFlags)) {
        m_Container = ContainerType::UMX;
        return true;
      }
    }
  }
  return false;
}

bool CSoundFile::LoadWAV(FileCursor& file, LoadFlags loadFlags) {
  file.Rewind();
  const WavReader wav(file);
  if (!wav.IsValid()) return false;
  const uint16_t fileChannels = wav.GetNumChannels();
  const uint16_t bits = wav.GetBitsPerSample();
  const uint16_t tag = wav.GetFormatTag();
  if (fileChannels < 1 || fileChannels > 127 || bits < 1 || bits > 32) return false;
  if (tag != WavReader::kFormatPcm && tag != WavReader::kFormatFloat) return false;
  // Rows are timed from the sample rate; a file without one has no duration to play.
  const uint32_t rate = wav.GetSampleRate();
  if (rate == 0) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::WAV);
  // A mono file still gets two channels; the second one has no note.
  m_NumChannels = std::max<CHANNELINDEX>(fileChannels, 2);
  if (!m_Patterns.Insert(0, 64) || !m_Patterns.Insert(1, 64)) return false;

  const SmpLength frames = wav.GetFrameCount();
  // Tempo 125 gives 50 ticks per second, and the extra tick makes up for the division rounding
  // down. Ten seconds at 44100 Hz are 441000 frames, hence 501 ticks.
  const uint64_t ticks = uint64_t(frames) * 50 / rate + 1;
  // Speed is the number of ticks per row. Dividing by 63 instead of 64 leaves some room at the end
  // of the pattern: 501 ticks give speed 8, and 64 rows of 8 last 512 ticks.
  uint64_t speed = std::max<uint64_t>((ticks + 63) / 63, 1);
  Order().clear();
  Order().push_back(0);
  // Long files repeat the empty pattern 1, through which the samples started in pattern 0 play on,
  // until the speed falls below 32 or there are 256 orders. One minute is 3001 ticks: speed 48 at
  // first, then with two orders 3001 / 128 rounded up, which is 24.
  while (speed >= 32 && Order().GetLength() < 256) {
    Order().push_back(1);
    const uint64_t rowsTotal = uint64_t(64) * Order().GetLength();
    speed = (ticks + rowsTotal - 1) / rowsTotal;
  }

  m_NumSamples = fileChannels;
  m_NumInstruments = 0;
  m_DefaultSpeed = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(speed, 1), UINT32_MAX));
  m_DefaultTempo = TempoValue(125);
  m_SongFlagSet.reset();
  m_SongFlagSet.set(SongFlags::LinearSlides);
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    ChannelSettings& settings = m_ChannelSettings[ch];
    settings.Reset();
    settings.volume = 64;
    settings.pan = (ch % 2) ? 256 : 0;
  }

  Pattern& first = m_Patterns[0];
  for (CHANNELINDEX ch = 0; ch < fileChannels; ch++) {
    PatternCell& cell = first.GetCell(0, ch);
    cell.note = 61;
    // Row 0 starts all channels of the file together, each with its own sample. Samples count from
    // 1, and the limit of 127 channels keeps the number within a byte.
    cell.instrument = static_cast<uint8_t>(ch + 1);
  }

  for (CHANNELINDEX ch = 0; ch < fileChannels; ch++) {
    const SAMPLEINDEX index = static_cast<SAMPLEINDEX>(ch + 1);
    SongSample& sample = m_Samples[index];
    sample.Initialize();
    sample.flags.reset();
    sample.flags.set(SampleFlags::Panning);
    sample.length = frames;
    sample.c5Speed = rate;
    m_SampleNames[index][0] = 0;
    wav.ApplySampleSettings(sample, m_SampleNames[index]);
    // This comes after ApplySampleSettings, so in files with several channels these positions
    // replace any that call has set. The first two go hard left and right, a third is centred only
    // if it is the last, and those from the fifth on are centred. Mono samples keep what they
    // have.
    if (fileChannels > 1) {
      switch (ch) {
        case 0: sample.pan = 0; break;
        case 1: sample.pan = 256; break;
        case 2: sample.pan = fileChannels == 3 ? 128 : 64; break;
        case 3: sample.pan = 192; break;
        default: sample.pan = 128; break;
      }
      if (ch == 2 || ch == 3) {
        PatternCell& cell = first.GetCell(0, ch);
        cell.command = EffectCommand::S3mExtended;
        cell.param = 0x91;
      }
    }
    if (bits > 8) sample.flags.set(SampleFlags::Is16Bit);
    // Without this flag the samples still get their length, rate and position, but no sound data
    // is read.
    if (!!(loadFlags & LoadFlags::SampleData)) {
      wav.ReadChannel(sample, ch);
      PrepareSampleForPlayback(sample, *this, false);
    }
  }
  return true;
}

}  // namespace Quarvel
