/*
 * Turns the packed rows and samples of AMS files into internal cells and sample data. For each
 * entry ReadAmsPattern picks a cell, fills in note and instrument, and sends the effects that
 * follow through ConvertAmsEffect to PlaceAmsEffect, which fits each into whatever columns are
 * still free. Set-volume bytes skip the conversion and go straight to placement. Nothing is kept
 * between calls but the cursor position and the cell itself, so effects must be placed in stored
 * order. ReadAmsPackedSample stands apart and bounds a sample's length before decoding it.
 */
#include "soundlib/formats/AMSTools.h"

#include <algorithm>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"

namespace Quarvel {

namespace {

// Volumes are stored 0 ... 127.
uint8_t HalfVolume(uint8_t v) { return static_cast<uint8_t>(std::min((v + 1) / 2, 64)); }

// xy as a fine volume slide: up by x, else down by y.
uint8_t FineVolumeSlide(uint8_t p) {
  // The up nibble wins when both are set: 0x35 becomes 0x3F, and only 0x05 becomes 0xF5.
  if (p >> 4) return static_cast<uint8_t>((p & 0xF0) | 0x0F);
  if (p & 0x0F) return static_cast<uint8_t>(0xF0 | (p & 0x0F));
  return 0;
}

// Effects that steer the whole song win a contested effect column.
bool IsGlobalEffect(EffectCommand c) {
  switch (c) {
    case EffectCommand::Speed:
    case EffectCommand::Tempo:
    case EffectCommand::PositionJump:
    case EffectCommand::PatternBreak:
    case EffectCommand::GlobalVolume:
    case EffectCommand::GlobalVolumeSlide:
      return true;
    default:
      return false;
  }
}

}  // namespace

AmsConvertedEffect ConvertAmsEffect(uint8_t command, uint8_t param) {
  AmsConvertedEffect e;
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  // Fills the effect column only; the volume command stays None, which is how PlaceAmsEffect tells
  // the two kinds apart.
  auto fx = [&e](EffectCommand c, uint8_t p) {
    e.command = c;
    e.param = p;
    return e;
  };
  if (command < 0x10) {
    PatternCell cell;
    // The raw number goes into a scratch cell because the ProTracker conversion rewrites a cell in
    // place.
    cell.command = static_cast<EffectCommand>(command);
    cell.param = param;
    CSoundFile::ConvertProTrackerEffect(cell);
    switch (cell.command) {
      case EffectCommand::None: return e;
      case EffectCommand::Volume:
        e.volumeCommand = VolumeCommand::Volume;
        // Scaled from the stored parameter: 127 gives 64, 1 gives 1, and anything above 127 is
        // held at 64.
        e.volumeParam = HalfVolume(param);
        return e;
      // Only the low nibble counts, spread over the whole byte: 0 stays 0, 8 becomes 0x88 and 15
      // becomes 0xFF.
      case EffectCommand::Panning: return fx(EffectCommand::Panning, static_cast<uint8_t>(lo * 0x11));  // 16 positions
      default: return fx(cell.command, cell.param);
    }
  }
  switch (command) {
    case 0x10:  // play direction
      if (param <= 1) return fx(EffectCommand::S3mExtended, static_cast<uint8_t>(0x9E + param));
      return e;
    // 0xE0 marks an extra fine slide, which leaves one nibble for the amount, so 0x20 is limited
    // to 0xEF.
    case 0x11: return fx(EffectCommand::PortamentoUp, static_cast<uint8_t>(0xE0 | std::min<uint8_t>(param, 15)));
    case 0x12: return fx(EffectCommand::PortamentoDown, static_cast<uint8_t>(0xE0 | std::min<uint8_t>(param, 15)));
    case 0x13: return fx(EffectCommand::Retrigger, param);
    case 0x15: return fx(EffectCommand::TonePortaVolSlide, FineVolumeSlide(param));
    case 0x16: return fx(EffectCommand::VibratoVolSlide, FineVolumeSlide(param));
    case 0x18: return fx(EffectCommand::PanningSlide, param);
    // A zero slide is dropped here, while 0x15 and 0x16 keep their command with parameter 0
    // because the portamento or vibrato still has to go on.
    case 0x1A: return param ? fx(EffectCommand::VolumeSlide, FineVolumeSlide(param)) : e;
    case 0x1C: return fx(EffectCommand::ChannelVolume, HalfVolume(param));
    case 0x1D: return fx(EffectCommand::PatternBreak, param);  // the row in plain binary
    case 0x1E:  // fine slides in the extended-command layout
      switch (hi) {
        // 0xF0 marks a fine slide, a coarser step than the 0xE0 used for 0x11 and 0x12: parameter
        // 0x13 becomes 0xF3.
        case 0x1: return fx(EffectCommand::PortamentoUp, static_cast<uint8_t>(0xF0 | lo));
        case 0x2: return fx(EffectCommand::PortamentoDown, static_cast<uint8_t>(0xF0 | lo));
        case 0xA: return lo ? fx(EffectCommand::VolumeSlide, static_cast<uint8_t>((lo << 4) | 0x0F)) : e;
        case 0xB: return lo ? fx(EffectCommand::VolumeSlide, static_cast<uint8_t>(0xF0 | lo)) : e;
        default: return e;
      }
    case 0x20: return fx(EffectCommand::KeyOff, param);
    // Full-range slides; the top values would read as fine slides.
    case 0x21: return fx(EffectCommand::PortamentoUp, std::min<uint8_t>(param, 0xDF));
    case 0x22: return fx(EffectCommand::PortamentoDown, std::min<uint8_t>(param, 0xDF));
    case 0x2A: return fx(EffectCommand::GlobalVolumeSlide, param);
    // Stretches 0 ... 127 to 0 ... 128 with rounding: 64 gives 65, 127 gives 128, and larger
    // values are held at 128.
    case 0x2C: return fx(EffectCommand::GlobalVolume, static_cast<uint8_t>(std::min((param * 128 + 63) / 127, 128)));
    default: return e;  // fractional tempo and the rest have no counterpart
  }
}

std::string ReadAmsText(FileCursor &file) {
  std::string text;
  file.ReadText(text, file.ReadU8(), TextMode::SpacePadded);
  return text;
}

NoteValue ConvertAmsNote(uint8_t stored) {
  if (stored == 1) return NOTE_KEYOFF;
  // Stored notes lie one above the internal ones since 1 is taken by key off, so 2 becomes note 1.
  if (stored >= 2 && stored <= NOTE_MAX + 1) return static_cast<NoteValue>(stored - 1);
  return NOTE_NONE;
}

void PlaceAmsEffect(PatternCell &cell, const AmsConvertedEffect &effect) {
  if (effect.volumeCommand != VolumeCommand::None) {
    // The first volume takes the volume column; a second one can still go into an empty effect
    // column, and a third is lost.
    if (cell.volumeCommand == VolumeCommand::None) {
      cell.volumeCommand = effect.volumeCommand;
      cell.volumeParam = effect.volumeParam;
    } else if (cell.command == EffectCommand::None && effect.volumeCommand == VolumeCommand::Volume) {
      cell.command = EffectCommand::Volume;
      cell.param = effect.volumeParam;
    }
    return;
  }
  if (effect.command == EffectCommand::None) return;
  if (cell.command == EffectCommand::None) {
    cell.command = effect.command;
    cell.param = effect.param;
    return;
  }
  VolumeCommand vc;
  uint8_t vp;
  // With the effect column taken, the new effect is tried in the volume column first, so that the
  // older one need not move.
  if (cell.volumeCommand == VolumeCommand::None) {
    if (EffectToVolumeCommand(effect.command, effect.param, vc, vp)) {
      cell.volumeCommand = vc;
      cell.volumeParam = vp;
      return;
    }
    // Otherwise the older effect moves to the volume column, if it can be expressed there, and the
    // new one takes its place.
    if (EffectToVolumeCommand(cell.command, cell.param, vc, vp)) {
      cell.volumeCommand = vc;
      cell.volumeParam = vp;
      cell.command = effect.command;
      cell.param = effect.param;
      return;
    }
  }
  // Neither effect could move, so one is lost. Between two global effects, or two that are not,
  // the earlier one stays.
  if (IsGlobalEffect(effect.command) && !IsGlobalEffect(cell.command)) {
    cell.command = effect.command;
    cell.param = effect.param;
  }
}

void ReadAmsPattern(Pattern &pattern, CHANNELINDEX channels, FileCursor &data) {
  const ROWINDEX rows = pattern.GetNumRows();
  // Keeps GetCell within the pattern even when the caller names more channels than it has.
  channels = std::min(channels, pattern.GetNumChannels());
  ROWINDEX row = 0;
  while (row < rows && data.HasBytes(1)) {
    // Bits 0 ... 4 are the channel, 0x40 means no note and instrument follow, 0x80 ends the row.
    // 0xFF must be tested first, or it would read as an entry for channel 31.
    const uint8_t flags = data.ReadU8();
    if (flags == 0xFF) {  // an empty row
      row++;
      continue;
    }
    // Entries for channels that are not kept are decoded into this cell, so their bytes are
    // consumed and the next entry starts at the right place.
    PatternCell scratch;
    const CHANNELINDEX ch = flags & 0x1F;
    PatternCell &cell = ch < channels ? pattern.GetCell(row, ch) : scratch;
    // An entry without a note has no note byte to announce effects, so at least one is expected.
    bool moreEffects = true;
    if (!(flags & 0x40)) {
      const uint8_t note = data.ReadU8();
      moreEffects = (note & 0x80) != 0;
      cell.note = ConvertAmsNote(note & 0x7F);
      cell.instrument = data.ReadU8();
    }
    while (moreEffects && data.HasBytes(1)) {
      const uint8_t effect = data.ReadU8();
      moreEffects = (effect & 0x80) != 0;
      if (effect & 0x40) {
        AmsConvertedEffect volume;
        volume.volumeCommand = VolumeCommand::Volume;
        // Six bits to 0 ... 64: 63 gives 64 and 32 gives 32. This form has no parameter byte,
        // hence the early continue.
        volume.volumeParam = static_cast<uint8_t>(std::min((effect & 0x3F) * 64 / 63, 64));
        PlaceAmsEffect(cell, volume);
        continue;
      }
      const uint8_t param = data.ReadU8();
      PlaceAmsEffect(cell, ConvertAmsEffect(effect & 0x3F, param));
    }
    // Without this bit the next entry belongs to the same row.
    if (flags & 0x80) row++;  // the row's last entry
  }
}

void ReadAmsPackedSample(SongSample &sample, FileCursor &file, bool is16Bit) {
  constexpr uint64_t kHeaderBytes = 9;
  // The length is read through a copy, so the stream cut from the file below still begins with its
  // own header.
  FileCursor header = file;
  header.SkipBytes(4);
  // Added in 64 bits, so a stated length near the 32-bit limit cannot wrap round to a small one.
  const uint64_t streamBytes = std::min<uint64_t>(uint64_t(header.ReadU32LE()) + kHeaderBytes, file.Remaining());
  FileCursor stream = file.TakeSubCursor(static_cast<FileCursor::pos_type>(streamBytes));
  const SampleFormat format(is16Bit ? 16 : 8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::AmsPacked);
  // The run-length coding needs three bytes (pack byte, count, value) for a run of at most 255
  // bytes, and every other byte stands for itself: that is the most the stream can give.
  const uint64_t packed = streamBytes > kHeaderBytes ? streamBytes - kHeaderBytes : 0;
  // For 10 packed bytes this gives 3 * 255 + 1 = 766 bytes, or 383 frames at 16 bits.
  const uint64_t maxBytes = packed / 3 * 255 + packed % 3;
  const uint64_t maxFrames = is16Bit ? maxBytes / 2 : maxBytes;
  if (sample.length > maxFrames) sample.length = static_cast<SmpLength>(maxFrames);
  if (sample.length == 0) return;
  ReadSampleData(format, sample, stream);
}

}  // namespace Quarvel
