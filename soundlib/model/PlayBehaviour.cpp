/*
 * Builds the switch sets for each module type: the one a song starts with and the one its type can
 * use. Each call fills an empty set by single numbers and inclusive ranges, so the results depend
 * on the numbering in the header. In every case the starting set is contained in the supported
 * one.
 */
#include "soundlib/model/PlayBehaviour.h"

namespace Quarvel {

PlaybackBehaviour::PlaybackBehaviour(std::initializer_list<size_t> on) {
  for (size_t n : on) bits_.set(n);
}

PlaybackBehaviour& PlaybackBehaviour::set_range(size_t first, size_t last) {
  // Both ends are included, and first > last sets nothing. A range running past 79 throws only
  // after its lower numbers are set.
  for (size_t n = first; n <= last; n++) bits_.set(n);
  return *this;
}

PlaybackBehaviour PlaybackBehaviour::GetDefaults(ModuleType editingFormat) {
  PlaybackBehaviour b;
  switch (editingFormat) {
    case ModuleType::MOD:
      b.set(ModOneShotLoops);
      break;
    case ModuleType::S3M:
      b = {UpgradeBaseline, TempoClamp, PanOverridesSurround, St3NoMutedChannels, St3EffectMemory,
           St3PortaSampleChange};
      break;
    case ModuleType::XM:
      b = {UpgradeBaseline, TempoClamp, PerChannelGlobalVolSlide, PanOverridesSurround, ItFt2PatternLoop};
      // Must follow the assignment above, which replaces the whole set; this adds 51 to 76.
      b.set_range(Ft2Arpeggio, Ft2FinetunePrecision);
      break;
    case ModuleType::IT:
      b.set(UpgradeBaseline);
      // Covers 7 to 50, so TempoClamp and other switches without the It prefix come on too.
      b.set_range(FrequencyInLinearMode, ItInstrumentWithNoteOff);
      break;
    case ModuleType::QVLM:
      b = {FrequencyInLinearMode, PerChannelGlobalVolSlide, PanOverridesSurround};
      break;
    default:
      break;
  }
  return b;
}

PlaybackBehaviour PlaybackBehaviour::GetSupported(ModuleType type) {
  PlaybackBehaviour b;
  switch (type) {
    case ModuleType::MOD:
      b = {ModVBlankTiming, ModOneShotLoops};
      break;
    case ModuleType::S3M:
      b = GetDefaults(ModuleType::S3M);
      break;
    case ModuleType::XM:
      b = {UpgradeBaseline, Ft2VolumeRamping, TempoClamp, PerChannelGlobalVolSlide, PanOverridesSurround,
           ItFt2PatternLoop};
      b.set_range(Ft2Arpeggio, Ft2FinetunePrecision);
      break;
    case ModuleType::IT:
    case ModuleType::QVLM:
      b.set(UpgradeBaseline);
      b.set_range(FrequencyInLinearMode, ItInstrumentWithNoteOff);
      break;
    default:
      b = {UpgradeBaseline, FrequencyInLinearMode, TempoClamp, PanOverridesSurround};
      break;
  }
  return b;
}

}  // namespace Quarvel
