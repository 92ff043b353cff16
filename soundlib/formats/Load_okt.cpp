// Oktalyzer modules: IFF chunks, up to eight channels (two voices on a hardware channel).
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Loads a chunked song in three stages. The channel layout comes first, because the size of a
// pattern row depends on the channel count. One pass over the chunks then fills samples, speed and
// patterns, with ConvertEffect translating each cell's effect, while order bytes, order count and
// sample bodies are merely collected. Those are resolved after the pass, so the result does not
// depend on where their chunks stand relative to each other.
constexpr PATTERNINDEX kMaxPatterns = 240;
constexpr uint32_t kSampleRecordSize = 32;

// Replaces the cell's command and param even for an unknown effect, which ends up as None. Two
// cases reach further: release clears the whole cell, and effect 31 can fill the volume column
// instead of the command.
void ConvertEffect(PatternCell &cell, uint8_t effect, uint8_t p) {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
  const uint8_t lo = p & 0x0F;
  switch (effect) {
    case 1: command = EffectCommand::PortamentoUp; param = lo; break;
    case 2: command = EffectCommand::PortamentoDown; param = lo; break;
    case 12:
      if (p) {
        command = EffectCommand::Arpeggio;
        param = p;
      }
      break;
    case 13:
    case 30:
      // A zero param gives no command at all. Otherwise the high nibble is fixed at 1 and the low
      // one holds the step: 3 gives 0x13, and 16 or more is held at 0x1F.
      if (p) {
        command = effect == 13 ? EffectCommand::NoteSlideDown : EffectCommand::NoteSlideUp;
        param = p >= 16 ? 0x1F : static_cast<uint8_t>(0x10 | p);
      }
      break;
    case 17:
    case 21:
      // Same scheme as above with 5 in the high nibble, but here the lower effect number slides
      // up: 17 with 3 gives an upward 0x53.
      if (p) {
        command = effect == 17 ? EffectCommand::NoteSlideUp : EffectCommand::NoteSlideDown;
        param = p >= 16 ? 0x5F : static_cast<uint8_t>(0x50 | p);
      }
      break;
    case 15:  // the Amiga's filter switch
      command = EffectCommand::ModExtended;
      param = p ? 1 : 0;
      break;
    case 25: command = EffectCommand::PositionJump; param = p; break;
    case 27:  // release
      // Drops the note and instrument that the loader stored just before the call, leaving a bare
      // key-off.
      cell = PatternCell{};
      cell.note = NOTE_KEYOFF;
      return;
    case 28: command = EffectCommand::Speed; param = p; break;
    case 31:
      if (p >= 0x80) break;
      // 0x40 is left out on purpose of the range: it falls to the last branch and sets the full
      // volume of 64. Above it the low nibble is the amount, so 0x43 slides down with 0x03 and
      // 0x53 slides up with 0x30.
      if (p > 0x40 && p <= 0x4F) {
        command = EffectCommand::VolumeSlide;
        param = lo;
      } else if (p >= 0x50 && p <= 0x5F) {
        command = EffectCommand::VolumeSlide;
        param = static_cast<uint8_t>(lo << 4);
      } else if (p >= 0x60 && p <= 0x6F) {
        command = EffectCommand::VolumeSlide;
        // The amount stops at 14, so 0x6E and 0x6F both give 0xFE and the param never becomes
        // 0xFF. The next branch has the same limit.
        param = lo > 13 ? 0xFE : static_cast<uint8_t>(0xF0 | lo);
      } else if (p >= 0x70) {
        command = EffectCommand::VolumeSlide;
        param = lo > 13 ? 0xEF : static_cast<uint8_t>((lo << 4) | 0x0F);
      } else {
        cell.volumeCommand = VolumeCommand::Volume;
        cell.volumeParam = p;
      }
      break;
    default: break;
  }
  cell.command = command;
  cell.param = param;
}

}  // namespace

bool CSoundFile::LoadOKT(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  if (!file.MatchSignature("OKTASONG")) return false;

  ResetForFormat(ModuleType::OKT);
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Iff, 0);
  // Looked up directly rather than met in the chunk loop, since pattern chunks cannot be split
  // into rows before the channels are known.
  FileCursor cmod = chunks.Find(ChunkId("CMOD"));
  if (!cmod.Valid()) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  // Each hardware channel carries one voice, or two when its word is set.
  CHANNELINDEX channels = 0;
  for (uint32_t hw = 0; hw < 4; hw++) {
    const bool doubled = cmod.ReadU16BE() != 0;
    // The outer two hardware channels go left and the inner two right. Words 1, 0, 0, 1 give six
    // channels panned 64, 64, 192, 192, 64, 64.
    const uint16_t pan = (hw == 0 || hw == 3) ? 64 : 192;
    for (int v = 0; v < (doubled ? 2 : 1); v++) {
      ChannelSettings &settings = m_ChannelSettings[channels++];
      settings.pan = pan;
      settings.volume = 64;
      settings.flags.reset();
    }
  }
  m_NumChannels = channels;
  m_DefaultTempo = TempoValue(125);
  m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  m_SamplePreAmp = 48;
  m_SynthVolume = 48;
  m_MinPeriod = 452;
  m_MaxPeriod = 3424;

  uint32_t orderCount = 0;
  // Tells a stored count of 0, which means no orders, from a song without the chunk, which uses
  // every stored order byte.
  bool havePlen = false;
  std::vector<uint8_t> orderBytes;
  PATTERNINDEX pattern = 0;
  std::vector<FileCursor> sampleBodies;
  std::vector<bool> sevenBit(MAX_SAMPLES, false);
  for (const ChunkEntry &chunk : chunks) {
    FileCursor data = chunk.data;
    switch (chunk.header.GetID()) {
      case ChunkId("SAMP"): {
        // An incomplete last record is ignored: 100 bytes hold 3 samples. The limit is one below
        // MAX_SAMPLES because numbering starts at 1.
        const uint32_t count = std::min<uint32_t>(data.Size() / kSampleRecordSize, MAX_SAMPLES - 1);
        m_NumSamples = static_cast<SAMPLEINDEX>(count);
        for (SAMPLEINDEX smp = 1; smp <= count; smp++) {
          uint8_t r[kSampleRecordSize];
          data.ReadInto(r, kSampleRecordSize);
          SongSample &sample = m_Samples[smp];
          sample.Initialize(ModuleType::OKT);
          CopyFieldText(m_SampleNames[smp], PaddedFieldText(r, 20));
          sample.length = PeekU32BE(r + 20) & ~1u;
          // Loop points are stored in 16-bit words: start 100 and length 50 become bytes 200 to
          // 300. A length of one word means no loop, and a loop that runs past the sample is
          // ignored.
          const uint32_t loopStart = PeekU16BE(r + 24) * 2u, loopLength = PeekU16BE(r + 26) * 2u;
          sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(PeekU16BE(r + 28), 64));
          sample.c5Speed = 8287;
          sample.globalVolume = 64;
          if (loopLength > 2 && loopStart + loopLength <= sample.length) {
            // Stored as a sustain loop, so the key-off made from effect 27 can let the sample run
            // on past it.
            sample.sustainStart = loopStart;
            sample.sustainEnd = loopStart + loopLength;
            sample.flags.set(SampleFlags::SustainLoop);
          }
          // Mode 1 is 8-bit data; the others are played as 7-bit data.
          sevenBit[smp] = PeekU16BE(r + 30) != 1;
        }
        break;
      }
      case ChunkId("SPEE"): {
        const uint16_t speed = data.ReadU16BE();
        m_DefaultSpeed = std::clamp<uint32_t>(speed, 1, 255);
        break;
      }
      case ChunkId("PLEN"):
        orderCount = std::min<uint32_t>(data.ReadU16BE(), 128);
        havePlen = true;
        break;
      case ChunkId("PATT"):
        orderBytes.assign(std::min<uint32_t>(data.Size(), 128), 0);
        data.ReadInto(orderBytes.data(), static_cast<uint32_t>(orderBytes.size()));
        break;
      case ChunkId("PBOD"): {
        if (pattern >= kMaxPatterns) break;
        // The number is taken before the checks below, so a pattern that is skipped still keeps
        // its place and later ones match the order list.
        const PATTERNINDEX pat = pattern++;
        if (!WantPatterns(loadFlags) || m_NumChannels == 0) break;
        uint32_t rows = data.ReadU16BE();
        rows = std::clamp<uint32_t>(rows, 1, MAX_PATTERN_ROWS);
        if (!m_Patterns.Insert(pat, rows)) break;
        Pattern &p = m_Patterns[pat];
        for (ROWINDEX row = 0; row < rows; row++) {
          for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
            // Zeroed for each cell, so a chunk that ends early leaves the remaining cells empty.
            uint8_t b[4] = {};
            data.ReadInto(b, 4);
            PatternCell &cell = p.GetCell(row, ch);
            // Notes 1 to 36 become 49 to 84. The stored instrument counts from 0 and is used only
            // together with a note.
            if (b[0] >= 1 && b[0] <= 36) {
              cell.note = static_cast<NoteValue>(b[0] + 48);
              cell.instrument = static_cast<uint8_t>(b[1] + 1);
            }
            // Has to come after the note is stored, as a release must be able to erase it.
            ConvertEffect(cell, b[2], b[3]);
          }
        }
        break;
      }
      case ChunkId("SBOD"):
        if (sampleBodies.size() < MAX_SAMPLES - 1) sampleBodies.push_back(data);
        break;
      default: break;
    }
  }
  if (m_NumChannels == 0) return false;

  // Orders: the stored bytes, end markers from the order count on.
  const uint32_t stored = static_cast<uint32_t>(orderBytes.size());
  // Limited to the bytes that really exist: a count of 20 with 12 stored bytes gives 12 orders.
  const uint32_t used = havePlen ? std::min(orderCount, stored) : stored;
  Order().resize(128, ORDER_STOP);
  for (uint32_t i = 0; i < used; i++) Order()[static_cast<ORDERINDEX>(i)] = orderBytes[i];

  // Sample bodies go to the samples with a length, in order.
  size_t body = 0;
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    SongSample &sample = m_Samples[smp];
    if (sample.length == 0) continue;
    // With lengths 100, 0, 50 and two bodies, samples 1 and 3 get them. Once the bodies run out,
    // the length is cleared so that no sample claims data it lacks.
    if (body >= sampleBodies.size()) {
      sample.length = 0;
      continue;
    }
    // The body is used up even when sample data is not wanted, so lengths come out the same for
    // either kind of load.
    FileCursor data = sampleBodies[body++];
    if (!WantSamples(loadFlags)) continue;
    const SampleFormat format = sevenBit[smp] ? SampleFormat(8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Signed7)
                                         : SampleFormats::Mono8Signed;
    ReadSampleLimited(format, sample, data);
  }
  return true;
}

}  // namespace Quarvel
