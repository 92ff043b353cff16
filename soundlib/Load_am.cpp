// Galaxy Sound System modules in their RIFF form (the compressed container unpacks to this):
// the song header, order list and patterns. The instrument chunks are not read, so such a song
// loads with its notes but without sounds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/LoaderTools.h"
#include "soundlib/Loaders.h"

namespace Quarvel {

namespace {

// Tells the format's two variants apart by the type word of the RIFF header, then fills the song
// from its chunks: settings and channel pans from the first, the play order from ORDR, one pattern
// from each PATT. The variant is settled once and then decides how pan, effect and volume bytes
// are scaled.
constexpr uint32_t kMainSize = 73;

}  // namespace

// Song state stays untouched until the header checks pass, so a false return or a header-only
// probe moves nothing but the file position.
bool CSoundFile::LoadAM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[12];
  if (file.ReadInto(h, 12) != 12 || std::memcmp(h, "RIFF", 4) != 0) return false;
  const bool newVersion = std::memcmp(h + 8, "AM  ", 4) == 0;
  if (!newVersion && std::memcmp(h + 8, "AMFF", 4) != 0) return false;
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, 0);
  if (chunks.empty() || chunks.front().header.GetID() != (newVersion ? ChunkId("INIT") : ChunkId("MAIN"))) return false;
  FileCursor main = chunks.front().data;
  uint8_t m[kMainSize];
  if (main.ReadInto(m, kMainSize) != kMainSize || m[65] == 0) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::J2B);
  m_MadeWithTracker = newVersion ? "Galaxy Sound System (new version)" : "Galaxy Sound System (old version)";
  m_SongName = FieldText(m, 64);
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  if (!(m[64] & 0x01)) m_SongFlagSet.set(SongFlags::LinearSlides);
  m_NumChannels = std::min<CHANNELINDEX>(m[65], MAX_BASECHANNELS);
  m_DefaultSpeed = m[66];
  m_DefaultTempo = TempoValue(m[67]);
  m_DefaultGlobalVolume = std::min<uint32_t>(m[72] * 2u, GLOBAL_VOLUME_MAX);
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    settings.pan = 128;
    if (!main.HasBytes(1)) continue;
    const uint8_t b = main.ReadU8();
    if (newVersion) {
      // Doubling maps 0 to 128 onto 0 to 256, so 64 gives 128, the centre; larger bytes mute the
      // channel and leave it centred.
      if (b <= 128) settings.pan = static_cast<uint16_t>(b * 2);
      else settings.flags.set(VoiceFlags::Mute);
    } else {
      // The top bit mutes; otherwise 32 gives 128, and from 64 on the pan stays at 256.
      if (b & 0x80) settings.flags.set(VoiceFlags::Mute);
      else settings.pan = static_cast<uint16_t>(std::min<uint32_t>(b * 4u, 256));
    }
  }

  if (FileCursor ordr = chunks.Find(ChunkId("ORDR")); ordr.Valid()) {
    // Stored as count minus one: 0 means one order, 255 means 256.
    const uint32_t count = ordr.ReadU8() + 1u;
    ReadOrderBytes(Order(), ordr, count);
  }

  if (WantPatterns(loadFlags)) {
    for (FileCursor patt : chunks.FindAll(ChunkId("PATT"))) {
      const PATTERNINDEX pat = patt.ReadU8();
      FileCursor data = patt.TakeSubCursor(patt.ReadU32LE());
      const uint32_t rows = data.ReadU8() + 1u;
      if (!m_Patterns.Insert(pat, rows)) continue;
      Pattern &pattern = m_Patterns[pat];
      ROWINDEX row = 0;
      while (row < rows && data.HasBytes(1)) {
        const uint8_t flags = data.ReadU8();
        if (flags == 0) {
          row++;
          continue;
        }
        PatternCell scratch;
        const CHANNELINDEX ch = flags & 0x1F;
        // Events for channels beyond the limit go to a throwaway cell, because their bytes must
        // still be consumed to reach the next event.
        PatternCell &cell = ch < m_NumChannels ? pattern.GetCell(row, ch) : scratch;
        if (flags & 0x80) {
          // The parameter byte comes before the command byte, so the order of these two reads
          // matters.
          const uint8_t param = data.ReadU8(), command = data.ReadU8();
          if ((command || param) && command <= 0x23) {
            cell.command = static_cast<EffectCommand>(command);
            cell.param = param;
            ConvertProTrackerEffect(cell);
            // Starts from the raw parameter, not the converted one: 64 becomes 128, and 128 is
            // held at 255.
            if (cell.command == EffectCommand::Panning && newVersion) cell.param = static_cast<uint8_t>(std::min(param * 2, 255));
            if (cell.command == EffectCommand::None) cell.param = 0;
          }
        }
        if (flags & 0x40) {
          cell.instrument = data.ReadU8();
          const uint8_t note = data.ReadU8();
          if (note == 0x80) cell.note = NOTE_KEYOFF;
          else if (note < NOTE_MAX) cell.note = static_cast<NoteValue>(note + 1);
        }
        if (flags & 0x20) {
          const uint8_t volume = data.ReadU8();
          cell.volumeCommand = VolumeCommand::Volume;
          // The newer variant halves with rounding up, so 127 gives 64 and 1 stays 1.
          cell.volumeParam = static_cast<uint8_t>(std::min<uint32_t>(newVersion ? (volume + 1u) / 2u : volume, 64));
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel
