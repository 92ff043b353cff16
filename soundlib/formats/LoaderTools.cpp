/*
 * Turns raw bytes and effect values from module files into the song model's orders, text, samples,
 * notes and pattern cells. Counts and lengths are cut to fixed limits or to the bytes left before
 * they size a buffer. ReadOrderBytes feeds SetOrderEntries, and PlaceTwoEffects relies on
 * EffectToVolumeCommand to learn whether an effect can move to the volume column. Apart from the
 * allowance that PatternBudget draws down, the helpers keep no state between calls.
 */
#include "soundlib/formats/LoaderTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Tables.h"

namespace Quarvel {

void SetOrderEntries(ModSequence &order, const uint8_t *bytes, uint32_t count, uint32_t stopCode,
                     uint32_t skipCode) {
  count = std::min<uint32_t>(count, MAX_ORDERS);
  // The list only grows here, so entries beyond count in a longer list keep their old values.
  if (order.GetLength() < count) order.resize(static_cast<ORDERINDEX>(count), ORDER_STOP);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t b = bytes[i];
    // The stop code is tested first, so it wins if both codes are equal.
    order[static_cast<ORDERINDEX>(i)] = b == stopCode ? ORDER_STOP : (b == skipCode ? ORDER_SKIP : static_cast<PATTERNINDEX>(b));
  }
}

void ReadOrderBytes(ModSequence &order, FileCursor &file, uint32_t count, uint32_t stopCode, uint32_t skipCode) {
  count = std::min<uint32_t>(count, MAX_ORDERS);
  // Prefilling with the stop code gives bytes the file cannot supply a defined value.
  std::vector<uint8_t> bytes(count, static_cast<uint8_t>(stopCode));
  file.ReadInto(bytes.data(), count);
  SetOrderEntries(order, bytes.data(), count, stopCode, skipCode);
}

std::string FieldText(const uint8_t *field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) n++;
  return std::string(reinterpret_cast<const char *>(field), n);
}

std::string PaddedFieldText(const uint8_t *field, size_t size) {
  std::string s(reinterpret_cast<const char *>(field), size);
  // Unlike FieldText, this keeps text after an inner zero: the bytes "AB", 0, "C", 0 become "AB
  // C".
  std::replace(s.begin(), s.end(), '\0', ' ');
  const size_t last = s.find_last_not_of(' ');
  s.resize(last == std::string::npos ? 0 : last + 1);
  return s;
}

void CopyFieldText(char *dest, size_t capacity, const std::string &text) {
  // With no room even for the terminator, capacity - 1 below would wrap to a huge size.
  if (capacity == 0) return;
  std::memset(dest, 0, capacity);
  std::memcpy(dest, text.data(), std::min(text.size(), capacity - 1));
}

size_t ReadSampleLimited(SampleFormat format, SongSample &sample, FileCursor &file, uint32_t maxFramesPerByte) {
  if (sample.length == 0) return 0;
  const uint64_t available = file.Remaining();
  uint64_t maxFrames;
  if (maxFramesPerByte != 0) {
    maxFrames = available * maxFramesPerByte;
  } else {
    // Depths under 8 bits count as one byte, which also keeps the divisor from becoming zero
    // through the depth. 16-bit stereo takes 4 bytes a frame, so 1000 remaining bytes allow 250
    // frames.
    const uint32_t frameBytes = format.NumChannels() * std::max<uint32_t>(format.bits / 8u, 1u);
    maxFrames = available / frameBytes;
  }
  // The shortened length stays in the sample, so the caller sees the cut value afterwards.
  if (sample.length > maxFrames) sample.length = static_cast<SmpLength>(maxFrames);
  if (sample.length == 0) return 0;
  return ReadSampleData(format, sample, file);
}

bool WriteRowEffect(Pattern &pattern, ROWINDEX row, EffectCommand command, uint8_t param, bool unlessPresent,
                    bool searchUp) {
  if (!pattern.IsValid()) return false;
  // The signed 64-bit counter lets an upward search step to -1 and end; an unsigned row would
  // wrap. A starting row outside the pattern skips the loop and gives false.
  for (int64_t r = row; r >= 0 && r < static_cast<int64_t>(pattern.GetNumRows()); r += searchUp ? -1 : 1) {
    PatternCell *cells = pattern.GetRow(static_cast<ROWINDEX>(r));
    // The whole row is checked before any write, and again for each further row tried, so meeting
    // the command in a later row also ends the search.
    if (unlessPresent) {
      for (CHANNELINDEX c = 0; c < pattern.GetNumChannels(); c++) {
        if (cells[c].command == command) return false;
      }
    }
    for (CHANNELINDEX c = 0; c < pattern.GetNumChannels(); c++) {
      if (cells[c].command == EffectCommand::None) {
        cells[c].command = command;
        cells[c].param = param;
        return true;
      }
    }
  }
  return false;
}

NoteValue ProTrackerPeriodToNote(uint32_t period) {
  if (period == 0) return NOTE_NONE;
  for (uint32_t i = 0; i < 72; i++) {
    // The first entry not above the period is the candidate, which relies on the table running
    // from long periods to short ones. The entry before it is chosen when strictly closer: between
    // neighbours 428 and 404, period 420 is 8 and 16 away, so it takes the note of 428.
    if (period >= ProTrackerPeriods[i]) {
      if (i > 0 && period != ProTrackerPeriods[i] &&
          ProTrackerPeriods[i - 1] - period < period - ProTrackerPeriods[i])
        return static_cast<NoteValue>(i + 36);
      return static_cast<NoteValue>(i + 37);
    }
  }
  // Periods shorter than the whole table get the note of its last entry, 71 + 37.
  return 108;
}

// The output arguments are written only when the result is true.
bool EffectToVolumeCommand(EffectCommand command, uint8_t param, VolumeCommand &volumeCommand, uint8_t &volumeParam) {
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  switch (command) {
    case EffectCommand::Volume:
      volumeCommand = VolumeCommand::Volume;
      volumeParam = std::min<uint8_t>(param, 64);
      return true;
    case EffectCommand::Panning:
      volumeCommand = VolumeCommand::Panning;
      // Scales 0..255 to 0..64 with rounding: 128 gives 32 and 255 gives 64.
      volumeParam = static_cast<uint8_t>(std::min<uint32_t>((param + 2u) / 4u, 64));
      return true;
    case EffectCommand::VolumeSlide:
      if (param == 0) return false;
      // Only a slide with one nonzero nibble below 0x0F converts: 0x40 becomes up 4 and 0x04 down
      // 4, while 0x42, 0xF0 and 0x0F are refused.
      if (lo == 0 && hi != 0x0F) {
        volumeCommand = VolumeCommand::VolSlideUp;
        volumeParam = hi;
      } else if (hi == 0 && lo != 0x0F) {
        volumeCommand = VolumeCommand::VolSlideDown;
        volumeParam = lo;
      } else {
        return false;
      }
      return true;
    case EffectCommand::ModExtended:
      if (hi == 0x0A || hi == 0x0B) {
        volumeCommand = hi == 0x0A ? VolumeCommand::FineVolUp : VolumeCommand::FineVolDown;
        volumeParam = lo;
        return true;
      }
      return false;
    default:
      return false;
  }
}

void PlaceTwoEffects(PatternCell &cell, EffectCommand command1, uint8_t param1, EffectCommand command2, uint8_t param2,
                     bool preferSecond) {
  // A lone effect is moved to the first slot, so one test below covers it; it then goes to the
  // effect column and leaves the volume column alone. Two empty effects leave the cell untouched.
  if (command1 == EffectCommand::None) {
    command1 = command2;
    param1 = param2;
    command2 = EffectCommand::None;
  }
  if (command1 == EffectCommand::None) return;
  if (command2 == EffectCommand::None) {
    cell.command = command1;
    cell.param = param1;
    return;
  }
  const bool volumeFree = cell.volumeCommand == VolumeCommand::None;
  VolumeCommand vc;
  uint8_t vp;
  // A set volume or pan is the natural volume-column command, whichever column it came from.
  const bool firstIsSetter = command1 == EffectCommand::Volume || command1 == EffectCommand::Panning;
  // With volume 32 first and panning 128 second, the volume goes to the volume column and the
  // panning stays an effect.
  if (volumeFree && firstIsSetter && EffectToVolumeCommand(command1, param1, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
    cell.command = command2;
    cell.param = param2;
  } else if (volumeFree && EffectToVolumeCommand(command2, param2, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
    cell.command = command1;
    cell.param = param1;
  } else if (volumeFree && EffectToVolumeCommand(command1, param1, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
    cell.command = command2;
    cell.param = param2;
  } else if (preferSecond) {
    // Neither effect could move to the volume column, so one of them is dropped from here on.
    cell.command = command2;
    cell.param = param2;
  } else {
    cell.command = command1;
    cell.param = param1;
  }
}

// Cells are rows times channels, with zero channels counted as one, so 64 rows of 32 channels cost
// 2048. The allowance is charged only after the pattern is created, so a failed call costs
// nothing.
bool PatternBudget::Insert(CSoundFile &song, PATTERNINDEX pattern, ROWINDEX rows) {
  const uint64_t cells = uint64_t(rows) * std::max<uint32_t>(song.GetNumChannels(), 1);
  if (cells > cellsLeft_) return false;
  if (!song.m_Patterns.Insert(pattern, rows)) return false;
  cellsLeft_ -= cells;
  return true;
}

// ---------------------------------------------------------------- song-object helpers

bool CSoundFile::ReadFixedLineMessage(FileCursor &file, uint32_t length, uint32_t lineLength,
                                      uint32_t lineEndingLength) {
  if (lineLength == 0) return false;
  const uint32_t usable = std::min<uint32_t>(length, file.Remaining());
  FileCursor text = file.TakeSubCursor(usable);
  // Only whole lines count, each with its ending: length 100 with 39 characters plus 1 gives 2
  // lines, and the last 20 bytes are ignored.
  const uint32_t lines = static_cast<uint32_t>(uint64_t(length) / (uint64_t(lineLength) + lineEndingLength));
  std::string message;
  for (uint32_t line = 0; line < lines; line++) {
    const uint32_t take = std::min<uint32_t>(lineLength, text.Remaining());
    if (take == 0 && text.AtEnd()) break;
    std::string chars(take, ' ');
    text.ReadInto(chars.data(), take);
    for (char &c : chars) {
      // Carriage return separates lines in the finished message, so one inside the text would add
      // a false break.
      if (c == 0 || c == '\r' || c == '\n') c = ' ';
    }
    message += chars;
    message.push_back('\r');
    text.SkipBytes(lineEndingLength);
  }
  m_SongMessage = std::move(message);
  return true;
}

uint32_t CSoundFile::TransposeToFrequency(int32_t transpose, int32_t finetune) {
  // There are 128 finetune steps to a semitone and 1536 to an octave: transpose 0 gives 8363 and
  // 12 gives 16726.
  const double f = 8363.0 * std::pow(2.0, (transpose * 128.0 + finetune) / 1536.0);
  return static_cast<uint32_t>(std::lround(f));
}

}  // namespace Quarvel
