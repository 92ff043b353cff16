// DSIK modules: RIFF chunks with one song header, then samples and patterns in file order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Accepts the module with or without its outer RIFF header, takes the song-wide settings from a
// leading SONG chunk, then walks the chunk list once. Samples and patterns are numbered by
// separate counters in the order in which they appear, so the two kinds may be mixed. The channel
// count must be set before that walk, because pattern unpacking uses it to decide which entries
// reach a real cell.
constexpr uint32_t kSongSize = 192;
constexpr uint32_t kInstSize = 64;
constexpr ROWINDEX kRows = 64;

// Sample flags.
constexpr uint16_t kSmpLoop = 0x01;
constexpr uint16_t kSmpSigned = 0x02;
constexpr uint16_t kSmpDelta = 0x04;

}  // namespace

bool CSoundFile::LoadDSM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t id[12] = {};
  if (file.ReadInto(id, 12) != 12) return false;
  // In the RIFF form the type follows the id and size, so chunks start at 12; in the bare form
  // DSMF is itself the id and they start at 8.
  if (std::memcmp(id, "RIFF", 4) == 0 && std::memcmp(id + 8, "DSMF", 4) == 0) {
    file.SeekTo(12);
  } else if (std::memcmp(id, "DSMF", 4) == 0) {
    file.SeekTo(8);
  } else {
    return false;
  }
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, 0);
  // The test for an empty list must come first, since front() needs an element.
  if (chunks.empty() || chunks.front().header.GetID() != ChunkId("SONG")) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  uint8_t song[kSongSize] = {};
  FileCursor songData = chunks.front().data;
  songData.ReadInto(song, kSongSize);
  // 128 orders from offset 64 fill the 192-byte record exactly, so this limit keeps the order read
  // inside the buffer.
  const uint16_t numOrders = std::min<uint16_t>(PeekU16LE(song + 36), 128);
  // At least 1 because the pre-amp divides by it, at most 16 because the pan table and the channel
  // nibble in patterns go no further.
  const uint16_t numChannels = std::clamp<uint16_t>(PeekU16LE(song + 42), 1, 16);

  ResetForFormat(ModuleType::DSM);
  m_SongName = FieldText(song, 28);
  m_NumChannels = numChannels;
  // Zero stands for full volume; other values scale from 0..64, so 48 becomes 192.
  m_DefaultGlobalVolume = song[44] == 0 ? GLOBAL_VOLUME_MAX : 4u * std::min<uint32_t>(song[44], 64);
  // Exactly 128 selects a level from the channel count, 32 for eight channels. Otherwise the top
  // bit is dropped: 0xB0 gives 48.
  m_SamplePreAmp = song[45] == 128 ? 256u / numChannels : (song[45] & 0x7Fu);
  m_DefaultSpeed = song[46];
  m_DefaultTempo = TempoValue(song[47]);
  for (CHANNELINDEX ch = 0; ch < 16; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    const uint8_t pan = song[48 + ch];
    if (pan == 0xA4) {
      settings.pan = 128;
      settings.flags.set(VoiceFlags::Surround);
    } else {
      // Positions run from 0 to 0x80, so doubling puts 0x40 at the centre, 128.
      settings.pan = static_cast<uint16_t>(std::min<uint32_t>(pan * 2u, 256));
    }
  }
  SetOrderEntries(Order(), song + 64, numOrders);

  PATTERNINDEX pat = 0;
  SAMPLEINDEX smp = 0;
  for (const ChunkEntry &chunk : chunks) {
    FileCursor data = chunk.data;
    if (chunk.header.GetID() == ChunkId("INST")) {
      // Sample slots start at 1. Once they are used up further INST chunks are passed over, but
      // patterns after them still load.
      if (smp + 1 >= MAX_SAMPLES) continue;
      m_NumSamples = ++smp;
      uint8_t r[kInstSize] = {};
      // The sample data follows this record in the same chunk, so the cursor is left where
      // ReadSampleLimited has to begin.
      data.ReadInto(r, kInstSize);
      SongSample &sample = m_Samples[smp];
      sample.Initialize(ModuleType::DSM);
      CopyFieldText(sample.fileName, FieldText(r, 13));
      CopyFieldText(m_SampleNames[smp], FieldText(r + 36, 28));
      const uint16_t flags = PeekU16LE(r + 13);
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(r[15], 64));
      sample.length = PeekU32LE(r + 16);
      const uint32_t loopStart = PeekU32LE(r + 20), loopEnd = PeekU32LE(r + 24);
      if ((flags & kSmpLoop) && loopStart < loopEnd) {
        sample.loopStart = loopStart;
        sample.loopEnd = std::min(loopEnd, sample.length);
        sample.flags.set(SampleFlags::Loop);
      }
      const uint16_t rate = PeekU16LE(r + 32);
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      if (WantSamples(loadFlags)) {
        // The delta flag wins over the signed flag when both are set.
        const SampleFormat format = (flags & kSmpDelta)    ? SampleFormats::Mono8Delta
                                    : (flags & kSmpSigned) ? SampleFormats::Mono8Signed
                                                           : SampleFormats::Mono8Unsigned;
        ReadSampleLimited(format, sample, data);
      }
    } else if (chunk.header.GetID() == ChunkId("PATT")) {
      // Counted even if the pattern is then skipped, so that later patterns keep the numbers their
      // place in the file gives them.
      const PATTERNINDEX index = pat++;
      if (!WantPatterns(loadFlags) || !m_Patterns.Insert(index, kRows)) continue;
      Pattern &pattern = m_Patterns[index];
      data.SkipBytes(2);  // packed length
      for (ROWINDEX row = 0; row < kRows && data.HasBytes(1); row++) {
        // A row is a list of entries closed by a zero byte. The low nibble is the channel, the
        // high bits tell which fields follow: 0xC3 is channel 3 with a note and an instrument.
        for (;;) {
          const uint8_t b = data.ReadU8();
          if (b == 0) break;
          PatternCell scratch;
          const CHANNELINDEX ch = b & 0x0F;
          // Entries for channels beyond the count go to a scratch cell, because their bytes must
          // still be consumed or they would be taken for new entries.
          PatternCell &cell = ch < m_NumChannels ? pattern.GetCell(row, ch) : scratch;
          if (b & 0x80) {
            const uint8_t note = data.ReadU8();
            // Stored notes lie an octave lower, so 1 becomes 13; values outside the range leave
            // the cell's note alone.
            if (note >= 1 && note + 12u <= NOTE_MAX) cell.note = static_cast<NoteValue>(note + 12);
          }
          if (b & 0x40) cell.instrument = data.ReadU8();
          if (b & 0x20) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = std::min<uint8_t>(data.ReadU8(), 64);
          }
          if (b & 0x10) {
            const uint8_t command = data.ReadU8(), param = data.ReadU8();
            if ((command || param) && command <= 0x0F) {
              cell.command = static_cast<EffectCommand>(command);
              cell.param = param;
              ConvertProTrackerEffect(cell);
              if (cell.command == EffectCommand::None) cell.param = 0;
              // Checked after the conversion, which is what turns the raw effect number into a
              // command.
              if (cell.command == EffectCommand::Panning) {
                // Pan positions run from 0 to 0x80 as in the song header, 0xA4 meaning surround.
                if (cell.param == 0xA4) {
                  cell.command = EffectCommand::S3mExtended;
                  cell.param = 0x91;
                } else {
                  // Capped at 255 because the parameter is one byte: 0x80 doubled would be 256 and
                  // wrap to 0, the far left.
                  cell.param = static_cast<uint8_t>(std::min<uint32_t>(cell.param * 2u, 255));
                }
              }
            }
          }
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel
