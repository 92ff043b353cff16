// Sample data decoding: every stored sample encoding into the one in-memory form the mixer reads
// (signed 8-bit or 16-bit values, stereo interleaved, zero guard frames around the data), and
// the loop look-ahead copies written after loading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soundlib/model/SampleFormat.h"
#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

class CSoundFile;
class FileCursor;
struct SongSample;

// Decodes stored data into `dest`, which holds `length` decoded frames (int8 or int16 values by
// format.Is16BitOutput(), two interleaved channels when stereo) and is zero-filled by the caller.
// Reads at most `available` bytes from `src`; frames the data does not reach stay untouched.
// Returns the number of stored bytes consumed. Combinations that no reader uses decode nothing
// and consume nothing.
size_t DecodeSampleData(SampleFormat format, const uint8_t *src, size_t available, void *dest, SmpLength length);

// Decodes the sample's data from the cursor: sets the 16-bit and stereo flags from the format,
// (re)allocates the data for sample.length frames and moves the cursor past the consumed bytes.
// A length above MAX_SAMPLE_LENGTH is cut to it first. Returns the bytes consumed; 0 (and
// length 0) when the allocation is refused.
size_t ReadSampleData(SampleFormat format, SongSample &sample, FileCursor &cursor);

// A loop end beyond the length becomes the length; a loop (or sustain loop) whose start is not
// below its end is switched off.
void SanitizeLoops(SongSample &sample);

// Checks the loops, copies the edge frames into the guard area and writes the loop look-ahead
// blocks. With updateVoices, voices playing the sample pick up its current loops. False when the
// sample has no length or no data.
bool PrepareSampleForPlayback(SongSample &sample, CSoundFile &song, bool updateVoices);

// Float sample value (nominally -1 ... 1) to 16 bits, as the WAVE reader converts float data.
int16_t ConvertFloatSampleToInt16(float value);

// Frames a sample needs in front of and behind its data for the look-ahead blocks: the mixer
// finds them 16 frames apart, the first one starting here relative to the data pointer.
int32_t LoopLookaheadBlockStart(const SongSample &sample);
inline constexpr uint32_t kLoopLookaheadFrames = 16;

}  // namespace Quarvel
