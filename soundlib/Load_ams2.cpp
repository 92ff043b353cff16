// Velvet Studio modules (the 2.x format of the AMS family): the song header. The instrument,
// pattern and sample sections that follow it are not read, so such a song loads with its
// settings but without notes or sounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "soundlib/LoaderTools.h"
#include "soundlib/Loaders.h"

namespace Quarvel {

namespace {

constexpr CHANNELINDEX kChannels = 32;

}  // namespace

bool CSoundFile::LoadAMS2(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  if (!file.MatchSignature("AMShdr\x1A")) return false;
  std::string name;
  file.ReadText(name, file.ReadU8(), TextMode::SpacePadded);
  if (!file.HasBytes(2)) return false;
  const uint8_t minor = file.ReadU8(), major = file.ReadU8();
  if (major != 2 || minor > 2) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::AMS_VELVET);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "Velvet Studio %u.%u", unsigned(major), unsigned(minor));
  m_MadeWithTracker = madeWith;
  m_SongName = name;
  m_NumChannels = kChannels;
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    m_ChannelSettings[ch].pan = 128;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  file.SkipBytes(1 + 2 + 2);  // instruments, patterns, orders
  if (minor < 2) {
    // Whole BPM in a byte.
    m_DefaultTempo = TempoValue(std::max<uint32_t>(file.ReadU8(), 32));
  } else {
    // 1/256 BPM.
    const uint32_t raw = file.ReadU16LE();
    m_DefaultTempo = TempoValue::FromRaw(std::max<uint32_t>(static_cast<uint32_t>(uint64_t(raw) * TempoValue::kFactor / 256u), 320000u));
  }
  const uint8_t speed = file.ReadU8();
  m_DefaultSpeed = speed ? speed : 6;
  return true;
}

}  // namespace Quarvel
