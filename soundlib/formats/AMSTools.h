// What the two AMS readers share: the packed rows, in which a cell may carry any number of
// effects, and the conversion of those effects into the note, volume and effect columns.
#pragma once

#include <cstdint>
#include <string>

#include "soundlib/model/ModSample.h"
#include "soundlib/model/Pattern.h"
#include "soundlib/model/modcommand.h"
#include "support/FileCursor.h"

namespace Quarvel {

// A stored effect (command 0 ... 0x3F and its parameter) in the internal command set; a stored
// set-volume becomes a volume-column volume.
struct AmsConvertedEffect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
  VolumeCommand volumeCommand = VolumeCommand::None;
  uint8_t volumeParam = 0;
};
AmsConvertedEffect ConvertAmsEffect(uint8_t command, uint8_t param);

// A text stored as a length byte and that many space-padded characters.
std::string ReadAmsText(FileCursor &file);

// The note of a stored note value (0 none, 1 key off); NOTE_NONE for values out of range.
NoteValue ConvertAmsNote(uint8_t stored);

// Adds one converted effect to a cell that may already hold others: the effect column takes the
// first effect, the volume column whatever fits there; an effect that fits neither is dropped.
void PlaceAmsEffect(PatternCell &cell, const AmsConvertedEffect &effect);

// Reads packed rows into the pattern until its rows or the data run out. Entries for channels
// at or beyond `channels` are read and dropped.
void ReadAmsPattern(Pattern &pattern, CHANNELINDEX channels, FileCursor &data);

// Reads one packed sample. Its stream states its own length after 4 bytes; the sample is limited
// to what that stream (not the rest of the file) can expand to, so a small file cannot ask for
// hundreds of megabytes of samples.
void ReadAmsPackedSample(SongSample &sample, FileCursor &file, bool is16Bit);

}  // namespace Quarvel
