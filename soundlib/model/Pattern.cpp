/*
 * Stores patterns as row-major cell arrays, keeps them in a numbered container and reads their
 * stored forms. File cursors and container streams are wrapped in two small sources with the same
 * Get and Skip, so one template decodes either. Reading a pattern set fills cells only in patterns
 * that already have rows, so those must be allocated first. Growing the container can move its
 * patterns, so references to them do not outlast it. Swing tables are rescaled after reading or
 * resizing to keep their average at 1 << 24.
 */
#include "soundlib/model/Pattern.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string_view>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/SerializationContainer.h"

namespace Quarvel {

namespace {

// The stored forms are read from file cursors and from container entry streams alike.
struct CursorBytes {
  FileCursor& file;
  bool Get(uint8_t& b) {
    if (!file.HasBytes(1)) return false;
    b = file.ReadU8();
    return true;
  }
  void Skip(uint32_t n) { file.SkipBytes(n); }
};

// Reads at most `remaining` bytes (the size of the container entry, when known).
struct StreamBytes {
  std::istream& stream;
  uint32_t remaining = 0xFFFFFFFFu;
  // The budget is charged before the read; the all-ones value means no limit and is not counted
  // down.
  bool Get(uint8_t& b) {
    if (remaining == 0) return false;
    if (remaining != 0xFFFFFFFFu) remaining--;
    const auto c = stream.get();
    if (c == std::istream::traits_type::eof()) return false;
    b = static_cast<uint8_t>(c);
    return true;
  }
  void Skip(uint32_t n) {
    if (remaining != 0xFFFFFFFFu) {
      // Clipping keeps a skip length found in the data from running past the entry.
      n = std::min(n, remaining);
      remaining -= n;
    }
    stream.ignore(n);
  }
};

template <typename Source>
bool GetLE(Source& src, uint32_t bytes, uint32_t& value) {
  value = 0;
  for (uint32_t i = 0; i < bytes; i++) {
    uint8_t b;
    if (!src.Get(b)) return false;
    value |= static_cast<uint32_t>(b) << (8 * i);
  }
  return true;
}

template <typename Source>
void ReadSwingTableFrom(TempoSwing& swing, Source& src) {
  uint32_t count = 0;
  // GetLE can leave a partial value on failure, so the count is set back to 0 and the table
  // becomes empty.
  if (!GetLE(src, 2, count)) count = 0;
  swing.assign(count, SWING_UNITY);
  NormaliseSwing(swing);
  for (uint32_t i = 0; i < count; i++) {
    // A table cut short by the end of the data keeps its remaining entries at 1.0.
    uint32_t v;
    if (!GetLE(src, 4, v)) break;
    swing[i] = v;
  }
  NormaliseSwing(swing);
}

}  // namespace

// ---------------------------------------------------------------- swing tables

void NormaliseSwing(TempoSwing& swing) {
  if (swing.empty()) return;
  const uint64_t n = swing.size();
  uint64_t sum = 0;
  for (auto& v : swing) {
    // The range binds the input, not the result: 4.0, 0.25, 0.25, 0.25 average 1.1875, so the
    // small entries end near 0.21.
    v = std::clamp<uint32_t>(v, SWING_UNITY / 4, SWING_UNITY * 4);
    sum += v;
  }
  const uint64_t average = sum / n;  // never 0: every entry is at least 0.25
  uint32_t newSum = 0;               // modulo 2^32, like the correction below
  for (auto& v : swing) {
    // Scales the average to 1 << 24, rounding to nearest: entries of 1.0 and 3.0 average 2.0 and
    // become 8388608 and 25165824. The shifted value needs 64 bits.
    v = static_cast<uint32_t>(((static_cast<uint64_t>(v) << 24) + average / 2) / average);
    newSum += v;
  }
  const uint32_t target = static_cast<uint32_t>(n << 24);
  // The first entry absorbs the rounding error, making the sum exactly n << 24. A sum one too high
  // gives a difference of 0xFFFFFFFF, and adding that wraps round to one less.
  swing[0] += target - newSum;
}

void ResizeSwing(TempoSwing& swing, size_t newSize) {
  if (swing.empty()) return;
  swing.resize(newSize, SWING_UNITY);
  NormaliseSwing(swing);
}

void ReadSwingTable(TempoSwing& swing, FileCursor& file) {
  CursorBytes src{file};
  ReadSwingTableFrom(swing, src);
}

void ReadSwingTable(TempoSwing& swing, std::istream& stream, uint32_t maxBytes) {
  StreamBytes src{stream, maxBytes};
  ReadSwingTableFrom(swing, src);
}

// ---------------------------------------------------------------- Pattern

Pattern::Pattern(const Pattern& other)
    : rows(other.rows),
      rowsPerBeat(other.rowsPerBeat),
      rowsPerMeasure(other.rowsPerMeasure),
      tempoSwing(other.tempoSwing),
      name(other.name),
      owner_(other.owner_),
      channels_(other.channels_) {
  if (other.cells) {
    const size_t count = static_cast<size_t>(rows) * channels_;
    cells = std::make_unique<PatternCell[]>(count);
    std::copy_n(other.cells.get(), count, cells.get());
  }
}

Pattern& Pattern::operator=(const Pattern& other) {
  if (this != &other) {
    // The copy is complete before this pattern changes, so a failed allocation leaves it as it
    // was. It is given this pattern's owner, so assigning from another container does not rebind
    // it.
    Pattern copy(other);
    copy.owner_ = owner_;
    *this = std::move(copy);
  }
  return *this;
}

PatternCell& Pattern::GetCell(ROWINDEX row, CHANNELINDEX channel) {
  if (!cells || row >= rows || channel >= channels_) {
    // All misses on this pattern share one cell, cleared each time, so a value written to it is
    // lost at the next miss.
    scratchCell_.Clear();
    return scratchCell_;
  }
  return cells[static_cast<size_t>(row) * channels_ + channel];
}

const PatternCell& Pattern::GetCell(ROWINDEX row, CHANNELINDEX channel) const {
  static const PatternCell empty{};
  if (!cells || row >= rows || channel >= channels_) return empty;
  return cells[static_cast<size_t>(row) * channels_ + channel];
}

// The width comes from the song's current channel count. A refusal leaves the old cells in place;
// success replaces them with blank ones but keeps the name, beat settings and swing.
bool Pattern::Allocate(ROWINDEX numRows) {
  if (numRows == 0 || numRows > MAX_PATTERN_ROWS) return false;
  const CHANNELINDEX numChannels = owner_->GetSoundFile().GetNumChannels();
  if (numChannels == 0) return false;
  cells = std::make_unique<PatternCell[]>(static_cast<size_t>(numRows) * numChannels);
  rows = numRows;
  channels_ = numChannels;
  return true;
}

void Pattern::Deallocate() {
  cells.reset();
  rows = 0;
  channels_ = 0;
  rowsPerBeat = rowsPerMeasure = 0;
  tempoSwing.clear();
  name.clear();
}

bool Pattern::Resize(ROWINDEX newRows, bool enforceFormatLimits) {
  if (!cells || newRows == 0 || newRows > MAX_PATTERN_ROWS) return false;
  if (enforceFormatLimits) {
    const FormatLimits& limits = owner_->GetSoundFile().GetFormatLimits();
    if (newRows < limits.minRows || newRows > limits.maxRows) return false;
  }
  if (newRows == rows) return true;
  auto newCells = std::make_unique<PatternCell[]>(static_cast<size_t>(newRows) * channels_);
  // The width is unchanged, so the kept rows are one run at the start: cutting 64 rows to 32 with
  // 4 channels copies 128 cells.
  std::copy_n(cells.get(), static_cast<size_t>(std::min(rows, newRows)) * channels_, newCells.get());
  cells = std::move(newCells);
  rows = newRows;
  return true;
}

bool Pattern::SetChannelCount(CHANNELINDEX newChannels) {
  // Without cells there is no width to change; Allocate asks the song for its channel count later.
  if (!cells) return true;
  if (newChannels == 0) return false;
  if (newChannels == channels_) return true;
  auto newCells = std::make_unique<PatternCell[]>(static_cast<size_t>(rows) * newChannels);
  const CHANNELINDEX keep = std::min(channels_, newChannels);
  // A new width moves the row starts, so rows are copied one by one: going from 8 to 4 channels,
  // row 3 moves from cell 24 to cell 12.
  for (ROWINDEX r = 0; r < rows; r++)
    std::copy_n(cells.get() + static_cast<size_t>(r) * channels_, keep, newCells.get() + static_cast<size_t>(r) * newChannels);
  cells = std::move(newCells);
  channels_ = newChannels;
  return true;
}

// Decodes packed rows. A zero byte ends a row; another byte names a channel in its low 7 bits,
// counted from 1, and bit 0x80 announces a mask byte. Mask bits tell which fields follow, and the
// others repeat the channel's last values. The bytes 83 21 3C 05 (hex) set note 0x3C and param 5
// on channel index 2. When the data ends early, cells not reached keep their contents.
template <typename Source>
void Pattern::ReadPatternCellsFrom(Source& src) {
  if (!cells) return;
  // Fields a channel repeats when its mask bit is clear; indexable up to channel 126.
  PatternCell remembered[MAX_BASECHANNELS] = {};
  const CHANNELINDEX songChannels = std::min(channels_, owner_->GetSoundFile().GetNumChannels());
  ROWINDEX row = 0;
  uint8_t b = 0;
  while (row < rows && src.Get(b)) {
    if (b == 0) {
      row++;
      continue;
    }
    // A byte of 0x80 carries no channel number and counts as channel 0 instead of index -1.
    const CHANNELINDEX channel = (b & 0x7F) == 0 ? 0 : static_cast<CHANNELINDEX>((b & 0x7F) - 1);
    uint8_t mask = 0;
    if ((b & 0x80) && !src.Get(mask)) break;
    PatternCell& memory = remembered[channel];
    uint8_t v = 0;
    if ((mask & 0x01) && src.Get(v)) memory.note = v;
    if ((mask & 0x02) && src.Get(v)) memory.instrument = v;
    if ((mask & 0x04) && src.Get(v)) memory.volumeCommand = static_cast<VolumeCommand>(v);
    if ((mask & 0x08) && src.Get(v)) memory.volumeParam = v;
    if ((mask & 0x10) && src.Get(v)) memory.command = static_cast<EffectCommand>(v);
    if ((mask & 0x20) && src.Get(v)) memory.param = v;
    // Bit 0x40 marks extra data behind a length byte; skipping it puts the next read at the start
    // of the next cell.
    if ((mask & 0x40) && src.Get(v)) src.Skip(v);
    // Channels the song lacks are still decoded above, to stay in step with the data.
    if (channel < songChannels) {
      PatternCell& cell = cells[static_cast<size_t>(row) * channels_ + channel];
      // The checks below change only the cell; memory keeps the stored number, so a repeat is
      // checked again.
      cell = memory;
      // Stored command numbers beyond the command sets mean nothing to the engine.
      if (static_cast<uint8_t>(cell.command) >= kNumEffectCommands) cell.command = EffectCommand::None;
      if (static_cast<uint8_t>(cell.volumeCommand) >= kNumVolumeCommands) cell.volumeCommand = VolumeCommand::None;
    }
  }
}

void Pattern::ReadPatternCells(FileCursor& file) {
  CursorBytes src{file};
  ReadPatternCellsFrom(src);
}

void Pattern::ReadPatternCells(std::istream& stream, uint32_t maxBytes) {
  StreamBytes src{stream, maxBytes};
  ReadPatternCellsFrom(src);
}

// ---------------------------------------------------------------- PatternContainer

Pattern& PatternContainer::operator[](PATTERNINDEX pat) {
  if (pat < patterns_.size()) return patterns_[pat];
  scratch_.Deallocate();
  return scratch_;
}

PATTERNINDEX PatternContainer::MaxPatterns(bool respectFormatLimit) const {
  if (!respectFormatLimit) return MAX_PATTERNS;
  return std::min<PATTERNINDEX>(MAX_PATTERNS, sndFile_.GetFormatLimits().maxPatterns);
}

bool PatternContainer::Insert(PATTERNINDEX pat, ROWINDEX numRows) {
  if (pat >= MAX_PATTERNS || numRows == 0 || numRows > MAX_PATTERN_ROWS) return false;
  if (pat >= patterns_.size()) ResizeArray(static_cast<PATTERNINDEX>(pat + 1));
  Pattern& p = patterns_[pat];
  // Clearing first drops the name and beat settings that Allocate would keep, and leaves the slot
  // empty if Allocate refuses.
  p.Deallocate();
  return p.Allocate(numRows);
}

PATTERNINDEX PatternContainer::FirstFreeSlot(bool respectFormatLimit) const {
  const PATTERNINDEX limit = MaxPatterns(respectFormatLimit);
  for (PATTERNINDEX i = 0; i < limit; i++) {
    // The free slot can lie just past the array, so callers must grow it before use.
    if (i >= patterns_.size() || !patterns_[i].IsValid()) return i;
  }
  return PATTERNINDEX_INVALID;
}

PATTERNINDEX PatternContainer::Duplicate(PATTERNINDEX pat, bool respectFormatLimit) {
  if (!IsValidPat(pat)) return PATTERNINDEX_INVALID;
  const PATTERNINDEX slot = FirstFreeSlot(respectFormatLimit);
  if (slot == PATTERNINDEX_INVALID) return PATTERNINDEX_INVALID;
  if (slot >= patterns_.size()) ResizeArray(static_cast<PATTERNINDEX>(slot + 1));
  // Both patterns are looked up after growing, which can move them. The slot cannot be pat itself,
  // since pat is valid.
  patterns_[slot] = patterns_[pat];
  return slot;
}

void PatternContainer::Remove(PATTERNINDEX pat) {
  // The slot stays, so later patterns keep their numbers.
  if (pat < patterns_.size()) patterns_[pat].Deallocate();
}

void PatternContainer::ResizeArray(PATTERNINDEX newSize) {
  newSize = std::min(newSize, MAX_PATTERNS);
  if (newSize < patterns_.size()) {
    patterns_.erase(patterns_.begin() + newSize, patterns_.end());
    return;
  }
  patterns_.reserve(newSize);
  while (patterns_.size() < newSize) patterns_.emplace_back(*this);
}

void PatternContainer::DestroyPatterns() { patterns_.clear(); }

void PatternContainer::OnChannelCountChanged() {
  const CHANNELINDEX channels = sndFile_.GetNumChannels();
  for (auto& p : patterns_) {
    // SetChannelCount refuses 0, so a song without channels drops the cells instead.
    if (channels == 0) p.Deallocate();
    else p.SetChannelCount(channels);
  }
}

// ---------------------------------------------------------------- stored pattern set

namespace {

constexpr uint64_t kStoredVersion = 0x01260002;

template <typename T>
auto IntegerEntry() {
  return [](std::istream& s, T& value, uint32_t size) { ReadEntryInteger(s, value, size); };
}

}  // namespace

void PatternContainer::ReadPatternSet(std::istream& stream) {
  SerializationContainer container(stream);
  container.ReadSerializationContainer("qvlPc", kStoredVersion);
  if (container.HasFailed()) return;
  uint16_t count = Size();
  container.ReadEntry(count, "num", IntegerEntry<uint16_t>());
  count = std::min(count, MAX_PATTERNS);
  if (count > Size()) ResizeArray(count);
  const FormatLimits& limits = sndFile_.GetFormatLimits();
  for (PATTERNINDEX p = 0; p < count; p++) {
    // The id is the pattern number in two bytes, low byte first: pattern 258 is 02 01 (hex).
    const char id[2] = {static_cast<char>(p & 0xFF), static_cast<char>(p >> 8)};
    Pattern& pat = patterns_[p];
    container.ReadEntry(pat, std::string_view(id, 2), [&limits](std::istream& s, Pattern& dest, uint32_t) {
      SerializationContainer nested(s);
      nested.ReadSerializationContainer("qvlP", kStoredVersion);
      if (nested.HasFailed()) return;
      if (dest.IsValid()) nested.ReadEntry(dest, "data", [](std::istream& d, Pattern& pt, uint32_t size) { pt.ReadPatternCells(d, size); });
      uint32_t rpb = 0, rpm = 0;
      nested.ReadEntry(rpb, "RPB.", IntegerEntry<uint32_t>());
      nested.ReadEntry(rpm, "RPM.", IntegerEntry<uint32_t>());
      // Both values are taken or neither: 4 rows per beat with 16 per measure can pass, 16 with 4
      // cannot.
      if (rpb >= limits.minRows && rpb <= limits.maxRows && rpb <= rpm && rpm <= limits.maxRows) {
        dest.rowsPerBeat = rpb;
        dest.rowsPerMeasure = rpm;
      }
      TempoSwing swing;
      nested.ReadEntry(swing, "SWNG", [](std::istream& d, TempoSwing& sw, uint32_t size) { ReadSwingTable(sw, d, size); });
      // A stored row count beyond any pattern cannot size a table (nor be allowed to allocate one).
      if (!swing.empty()) swing.resize(rpb <= MAX_PATTERN_ROWS ? rpb : 0, SWING_UNITY);
      dest.tempoSwing = std::move(swing);
      // The resize can cut or pad the table that ReadSwingTable had balanced, so it is scaled
      // again.
      NormaliseSwing(dest.tempoSwing);
    });
  }
}

}  // namespace Quarvel
