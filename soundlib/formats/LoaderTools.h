// Small pieces shared by the format readers: order bytes with stop and skip codes, text fields,
// sample data limited to what the file holds, writing an effect into a free effect column of a
// row, packed rows, and little-endian and big-endian numbers in memory.
#pragma once

#include <cstdint>
#include <string>

#include "soundlib/model/SampleFormat.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace Quarvel {

inline bool WantPatterns(LoadFlags flags) { return !!(flags & LoadFlags::Patterns); }
inline bool WantSamples(LoadFlags flags) { return !!(flags & LoadFlags::SampleData); }

// Sets `count` order entries from stored bytes (or 16-bit values): the stop code becomes the end
// marker, the skip code the skip marker. Codes above 0xFFFF never match.
void SetOrderEntries(ModSequence &order, const uint8_t *bytes, uint32_t count, uint32_t stopCode = 0xFF,
                     uint32_t skipCode = 0xFE);
// Reads `count` order bytes from the cursor (missing bytes read as the stop code).
void ReadOrderBytes(ModSequence &order, FileCursor &file, uint32_t count, uint32_t stopCode = 0xFF,
                    uint32_t skipCode = 0xFE);

// Text of a fixed field up to its first zero byte.
std::string FieldText(const uint8_t *field, size_t size);
// Text of a fixed field with zero bytes as blanks and trailing blanks removed.
std::string PaddedFieldText(const uint8_t *field, size_t size);
// Copies text into a zero-terminated fixed array (cut to fit).
void CopyFieldText(char *dest, size_t capacity, const std::string &text);
template <size_t N>
void CopyFieldText(char (&dest)[N], const std::string &text) {
  CopyFieldText(dest, N, text);
}

// Sample data with the length first cut to the frames the rest of the file can hold, so that a
// damaged length never allocates for data that is not there. `maxFramesPerByte` bounds the
// frames one stored byte can give for compressed encodings (0 = plain PCM: by the frame size).
size_t ReadSampleLimited(SampleFormat format, SongSample &sample, FileCursor &file, uint32_t maxFramesPerByte = 0);

// Writes an effect into the first channel of the row whose effect column is free. When the row
// has none, the following rows are tried (or, with `searchUp`, the rows before it). With
// `unlessPresent`, nothing is written when the row already holds that command. True when written.
bool WriteRowEffect(Pattern &pattern, ROWINDEX row, EffectCommand command, uint8_t param, bool unlessPresent = false,
                    bool searchUp = false);

// Note of a ProTracker period (the note whose period is nearest, ties to the lower note); no
// note for 0.
NoteValue ProTrackerPeriodToNote(uint32_t period);

// The volume-column form of an effect where one exists (set volume, set pan, plain volume slides,
// fine volume slides); false otherwise.
bool EffectToVolumeCommand(EffectCommand command, uint8_t param, VolumeCommand &volumeCommand, uint8_t &volumeParam);

// Formats with two effect columns: both effects go into the cell when one of them fits the
// (free) volume column (a set volume or pan first, else the second effect, else the first);
// otherwise the second one is kept in preference when `preferSecond`,
// else the first one.
void PlaceTwoEffects(PatternCell &cell, EffectCommand command1, uint8_t param1, EffectCommand command2, uint8_t param2,
                     bool preferSecond = false);

// Packed rows as S3M, PTM, IMF, GDM and the RIFF form of J2B store them. An entry starts with a byte whose low five bits name
// the channel and whose bits 0x20, 0x40 and 0x80 say which fields follow; `readFields(cell, mask)`
// reads those from `data` in the format's own order. A zero byte ends the row. Entries for
// channels at or beyond `channels` go into a scratch cell and are dropped. Stops after `rows`
// rows or at the end of the data.
template <typename ReadFields>
void ReadPackedRows(FileCursor &data, Pattern &pattern, CHANNELINDEX channels, ROWINDEX rows, ReadFields &&readFields) {
  ROWINDEX row = 0;
  while (row < rows && data.HasBytes(1)) {
    const uint8_t mask = data.ReadU8();
    if (mask == 0) {
      row++;
      continue;
    }
    PatternCell scratch;
    const CHANNELINDEX ch = mask & 0x1F;
    readFields(ch < channels ? pattern.GetCell(row, ch) : scratch, mask);
  }
}

// A limit on the pattern cells one load may allocate: formats that store many patterns with
// large row counts in a few bytes each must not turn a small hostile file into gigabytes of
// empty cells. The allowance grows with the file's size.
class PatternBudget {
 public:
  explicit PatternBudget(const FileCursor &file) : cellsLeft_(kBaseCells + uint64_t(file.Size()) * kCellsPerByte) {}
  // Creates the pattern when its cells fit in what is left; false (nothing created) otherwise.
  bool Insert(CSoundFile &song, PATTERNINDEX pattern, ROWINDEX rows);

 private:
  static constexpr uint64_t kBaseCells = 4u << 20;
  static constexpr uint64_t kCellsPerByte = 32;
  uint64_t cellsLeft_;
};

// Big-endian and little-endian numbers inside a header already read into memory.
inline uint16_t PeekU16LE(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t PeekU32LE(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t PeekU16BE(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t PeekU32BE(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace Quarvel
