/*
 * Fills in and repairs instrument data: envelope point lists and the note and sample maps. Points
 * are appended without checks on order or value, so Sanitize has to run once the points and
 * indices are in place. The instrument's Sanitize passes the work on to its three envelopes, with
 * a separate value limit for pitch.
 */
#include "soundlib/model/ModInstrument.h"

#include <algorithm>

namespace Quarvel {

bool InstrumentEnvelope::AddPoint(uint16_t tick, uint8_t value) {
  if (pointCount >= MAX_ENVPOINTS) return false;
  ticks[pointCount] = tick;
  values[pointCount] = value;
  pointCount++;
  return true;
}

void InstrumentEnvelope::Sanitize(uint8_t maxValue) {
  if (pointCount > MAX_ENVPOINTS) pointCount = MAX_ENVPOINTS;
  if (pointCount > 0) {
    ticks[0] = 0;
    values[0] = std::min(values[0], maxValue);
    for (uint32_t i = 1; i < pointCount; i++) {
      // A tick that runs backwards is raised to the one before it: 0, 10, 5 becomes 0, 10, 10.
      ticks[i] = std::max(ticks[i], ticks[i - 1]);
      values[i] = std::min(values[i], maxValue);
    }
  }
  const auto count = static_cast<uint8_t>(std::min<uint32_t>(pointCount, 255));
  loopEnd = std::min(loopEnd, count);
  // The end is limited first, because the start is then limited to that end: start 7 with end 3
  // becomes 3.
  loopStart = std::min(loopStart, loopEnd);
  sustainEnd = std::min(sustainEnd, count);
  sustainStart = std::min(sustainStart, sustainEnd);
  // 255 means no release point and must survive, as limiting it would create one.
  if (releasePoint != kNoReleasePoint) releasePoint = std::min(releasePoint, count);
}

SongInstrument::SongInstrument(SAMPLEINDEX sample) {
  ResetNoteMap();
  AssignSample(sample);
}

InstrumentEnvelope& SongInstrument::GetEnvelope(uint32_t which) {
  switch (which) {
    case 1: return panEnvelope;
    case 2: return pitchEnvelope;
    default: return volumeEnvelope;
  }
}

const InstrumentEnvelope& SongInstrument::GetEnvelope(uint32_t which) const {
  return const_cast<SongInstrument*>(this)->GetEnvelope(which);
}

void SongInstrument::ResetNoteMap() {
  for (size_t i = 0; i < noteMap.size(); i++) noteMap[i] = static_cast<uint8_t>(i + 1);
}

void SongInstrument::AssignSample(SAMPLEINDEX sample) { sampleMap.fill(sample); }

void SongInstrument::Sanitize(uint8_t pitchEnvelopeMaxValue) {
  volumeEnvelope.Sanitize(InstrumentEnvelope::kMaxValue);
  panEnvelope.Sanitize(InstrumentEnvelope::kMaxValue);
  pitchEnvelope.Sanitize(pitchEnvelopeMaxValue);
}

}  // namespace Quarvel
