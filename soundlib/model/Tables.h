// Fixed tables of the playback engine: note periods for the Amiga, S3M and FastTracker
// pitch models, the linear-slide factors, the modulation waveforms, the pan law and the
// pre-amp attenuation. All values are exact; the engine must never derive them at run time
// because the rounding of each entry is part of how songs sound.
#pragma once

#include <cstdint>

namespace Quarvel {

// One octave of S3M periods (C to B), for the S3M-style period model.
extern const uint16_t S3mPeriods[12];

// Amiga periods of notes 37..108 at finetune 0, as the ProTracker replayer stores them
// (the engine works in quarter periods, so it multiplies these by 4).
extern const uint16_t ProTrackerPeriods[72];

// One octave of Amiga periods for each of the 16 finetune steps (0..7 = +0..+7,
// 8..15 = -8..-1).
extern const uint16_t ProTrackerTunedPeriods[16][12];

// FastTracker 2 Amiga-mode periods, 8 finetune steps per semitone, starting one step
// below C.
extern const uint16_t XmAmigaPeriods[104];

// FastTracker 2 linear-mode frequencies: entry k = floor(535232 * 2^(-k/768)).
extern const uint32_t XmLinearFrequencies[768];

// Linear slide factors in 16.16: up[k] = floor(65536 * 2^(k/192)),
// down[k] = floor(65536 * 2^(-k/192)).
extern const uint32_t LinearSlideUp[256];
extern const uint32_t LinearSlideDown[256];

// Fine linear slide factors in 16.16 for 0..15 steps of 1/768 octave.
extern const uint32_t FineLinearSlideUp[16];
extern const uint32_t FineLinearSlideDown[16];

// Middle-C rates selected by the S3M finetune command (entries 0..15).
extern const uint32_t S3mFinetune[16];

// Modulation waveforms (signed).
extern const int8_t ModSine[64];              // round(127 * sin(2 pi i / 64))
extern const int8_t ModRampDown[64];          // -4 i below 32, then 127 - 4 (i - 32)
extern const int8_t ModRandom[64];            // fixed pseudo-random sequence
extern const int8_t ItSine[256];              // round(64 * sin(2 pi i / 256))
extern const int8_t ItRamp[256];              // 64 - ((i + 1) >> 1)
extern const int8_t Ft2AutoVibratoSine[256];  // round(-64 * sin(2 pi i / 256))

// FastTracker 2 square-root pan law: round(65536 * sqrt(i / 256)).
extern const uint16_t Ft2PanLaw[256];

// Master volume attenuation by pattern channel count / 2.
extern const uint32_t PreAmpAttenuation[16];

}  // namespace Quarvel
