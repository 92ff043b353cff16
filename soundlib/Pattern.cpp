#include "soundlib/Pattern.h"

#include <algorithm>
#include <cstring>

#include "soundlib/Sndfile.h"
#include "support/FileCursor.h"

namespace Quarvel {

// ---------------------------------------------------------------- swing tables

void NormaliseSwing(TempoSwing& swing) {
  // An empty table means no swing and stays empty. Otherwise the entries are scaled to an average
  // of 1.0, so swing shifts time between rows without changing the total: 1.0 and 3.0 average 2.0
  // and become 0.5 and 1.5.
  if (swing.empty()) return;
  const uint64_t n = swing.size();
  uint64_t sum = 0;
  for (auto& v : swing) {
    v = std::clamp<uint32_t>(v, SWING_UNITY / 4, SWING_UNITY * 4);
    sum += v;
  }
  const uint64_t average = sum / n;  // never 0: every entry is at least 0.25
  uint32_t newSum = 0;               // modulo 2^32, like the correction below
  for (auto& v : swing) {
    // The 64-bit step is needed because an entry of 4.0 shifted by 24 bits does not fit in 32.
    // Adding half the average rounds to nearest.
    v = static_cast<uint32_t>(((static_cast<uint64_t>(v) << 24) + average / 2) / average);
    newSum += v;
  }
  const uint32_t target = static_cast<uint32_t>(n << 24);
  // The first entry takes up the rounding error, so the sum is exactly n times 1.0. Unsigned
  // wrap-around lets the correction be negative as well.
  swing[0] += target - newSum;
}

// Added rows start at 1.0, then all entries are scaled again, since adding or dropping entries can
// move the average. Cutting 0.5 and 1.5 down to one entry turns the 0.5 into 1.0.
void ResizeSwing(TempoSwing& swing, size_t newSize) {
  if (swing.empty()) return;
  swing.resize(newSize, SWING_UNITY);
  NormaliseSwing(swing);
}

void ReadSwingTable(TempoSwing& swing, FileCursor& file) {
  const uint16_t count = file.ReadU16LE();
  swing.assign(count, SWING_UNITY);
  NormaliseSwing(swing);
  for (uint16_t i = 0; i < count; i++) {
    // A table cut short by the end of the data keeps its remaining entries at 1.0.
    if (!file.HasBytes(4)) break;
    swing[i] = file.ReadU32LE();
  }
  // Values from the file may be anything; this clamps them to between a quarter and four times 1.0
  // and restores the average.
  NormaliseSwing(swing);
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
  // The cells are copied in full, so the two patterns share no storage. A source without cells
  // gives a copy without cells.
  if (other.cells) {
    const size_t count = static_cast<size_t>(rows) * channels_;
    cells = std::make_unique<PatternCell[]>(count);
    std::copy_n(other.cells.get(), count, cells.get());
  }
}

// The pattern keeps its own owner_, so it stays tied to its container even when the source belongs
// to another. The copy is complete before anything here changes, so a failed allocation leaves
// this pattern as it was.
Pattern& Pattern::operator=(const Pattern& other) {
  if (this != &other) {
    Pattern copy(other);
    copy.owner_ = owner_;
    *this = std::move(copy);
  }
  return *this;
}

// Out of range, the caller gets a scratch cell that is cleared on each such call, so a write there
// is harmless but lost. References into the block end when it is replaced, for example by Resize.
PatternCell& Pattern::GetCell(ROWINDEX row, CHANNELINDEX channel) {
  if (!cells || row >= rows || channel >= channels_) {
    scratchCell_.Clear();
    return scratchCell_;
  }
  return cells[static_cast<size_t>(row) * channels_ + channel];
}

const PatternCell& Pattern::GetCell(ROWINDEX row, CHANNELINDEX channel) const {
  // One shared cell can serve all patterns here, as nobody can write through the const reference.
  static const PatternCell empty{};
  if (!cells || row >= rows || channel >= channels_) return empty;
  return cells[static_cast<size_t>(row) * channels_ + channel];
}

// Replaces the contents with empty cells for the song's current channel count. A refused call
// changes nothing, and name, swing and beat settings are left alone in either case.
bool Pattern::Allocate(ROWINDEX numRows) {
  if (numRows == 0 || numRows > MAX_PATTERN_ROWS) return false;
  const CHANNELINDEX numChannels = owner_->GetSoundFile().GetNumChannels();
  if (numChannels == 0) return false;
  // The block comes first: if this throws, the old cells and counts still match.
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

// Keeps the leading rows; rows added at the end are empty and rows cut off are lost.
bool Pattern::Resize(ROWINDEX newRows, bool enforceFormatLimits) {
  if (!cells || newRows == 0 || newRows > MAX_PATTERN_ROWS) return false;
  if (enforceFormatLimits) {
    const FormatLimits& limits = owner_->GetSoundFile().GetFormatLimits();
    if (newRows < limits.minRows || newRows > limits.maxRows) return false;
  }
  // Stands after the limit check, so a pattern already outside the format's limits is refused even
  // at its present size.
  if (newRows == rows) return true;
  auto newCells = std::make_unique<PatternCell[]>(static_cast<size_t>(newRows) * channels_);
  std::copy_n(cells.get(), static_cast<size_t>(std::min(rows, newRows)) * channels_, newCells.get());
  cells = std::move(newCells);
  rows = newRows;
  return true;
}

// A pattern without cells has nothing to convert, which counts as success.
bool Pattern::SetChannelCount(CHANNELINDEX newChannels) {
  if (!cells) return true;
  if (newChannels == 0) return false;
  if (newChannels == channels_) return true;
  auto newCells = std::make_unique<PatternCell[]>(static_cast<size_t>(rows) * newChannels);
  const CHANNELINDEX keep = std::min(channels_, newChannels);
  // Each row is copied on its own because the row stride changes: going from 4 to 6 channels, row
  // 2 moves from cell 8 to cell 12.
  for (ROWINDEX r = 0; r < rows; r++)
    std::copy_n(cells.get() + static_cast<size_t>(r) * channels_, keep, newCells.get() + static_cast<size_t>(r) * newChannels);
  cells = std::move(newCells);
  channels_ = newChannels;
  return true;
}

void Pattern::ClearCells() {
  if (cells) std::fill_n(cells.get(), static_cast<size_t>(rows) * channels_, PatternCell{});
}

// Reads packed rows over the existing cells; cells the data does not mention keep their contents.
// For example, 83 03 3D 01 puts note 61 and instrument 1 in channel 2, and a later 03 repeats both
// there.
void Pattern::ReadPatternCells(FileCursor& file) {
  if (!cells) return;
  // Fields a channel repeats when its mask bit is clear; indexable up to channel 126.
  PatternCell remembered[MAX_BASECHANNELS + 1] = {};
  ROWINDEX row = 0;
  while (row < rows && file.HasBytes(1)) {
    const uint8_t b = file.ReadU8();
    // A zero byte ends the row, so channel numbers are stored plus one.
    if (b == 0) {
      row++;
      continue;
    }
    const CHANNELINDEX channel = (b & 0x7F) == 0 ? 0 : static_cast<CHANNELINDEX>((b & 0x7F) - 1);
    // Without bit 7 there is no mask byte, and all fields come from the channel's memory.
    const uint8_t mask = (b & 0x80) ? file.ReadU8() : 0;
    PatternCell& memory = remembered[channel];
    if (mask & 0x01) memory.note = file.ReadU8();
    if (mask & 0x02) memory.instrument = file.ReadU8();
    if (mask & 0x04) memory.volumeCommand = static_cast<VolumeCommand>(file.ReadU8());
    if (mask & 0x08) memory.volumeParam = file.ReadU8();
    if (mask & 0x10) memory.command = static_cast<EffectCommand>(file.ReadU8());
    if (mask & 0x20) memory.param = file.ReadU8();
    // Skips extra data by its own length byte, so the cursor stays in step.
    if (mask & 0x40) file.SkipBytes(file.ReadU8());
    // Tested only after the fields are read, so entries for surplus channels are consumed but not
    // stored.
    if (channel < channels_ && channel < owner_->GetSoundFile().GetNumChannels()) {
      PatternCell& cell = cells[static_cast<size_t>(row) * channels_ + channel];
      cell = memory;
      // Stored command numbers beyond the command sets mean nothing here.
      if (static_cast<uint8_t>(cell.command) >= kNumEffectCommands) cell.command = EffectCommand::None;
      if (static_cast<uint8_t>(cell.volumeCommand) >= kNumVolumeCommands) cell.volumeCommand = VolumeCommand::None;
    }
  }
}

// ---------------------------------------------------------------- PatternContainer

Pattern& PatternContainer::operator[](PATTERNINDEX pat) {
  if (pat < patterns_.size()) return patterns_[pat];
  // Emptied on every such access, so nothing an earlier caller put there shows up again.
  scratch_.Deallocate();
  return scratch_;
}

const Pattern& PatternContainer::operator[](PATTERNINDEX pat) const {
  if (pat < patterns_.size()) return patterns_[pat];
  scratch_.Deallocate();
  return scratch_;
}

PATTERNINDEX PatternContainer::MaxPatterns(bool respectFormatLimit) const {
  if (!respectFormatLimit) return MAX_PATTERNS;
  return std::min<PATTERNINDEX>(MAX_PATTERNS, sndFile_.GetFormatLimits().maxPatterns);
}

// Replaces any pattern already at this number. Growing the array can move the patterns, so
// references to them must not be held across this call.
bool PatternContainer::Insert(PATTERNINDEX pat, ROWINDEX numRows) {
  if (pat >= MAX_PATTERNS || numRows == 0 || numRows > MAX_PATTERN_ROWS) return false;
  if (pat >= patterns_.size()) ResizeArray(static_cast<PATTERNINDEX>(pat + 1));
  Pattern& p = patterns_[pat];
  // Allocate leaves the name, swing and beat settings alone, so they are cleared here first.
  p.Deallocate();
  return p.Allocate(numRows);
}

// A number past the end of the array also counts as free, so the caller has to grow the array
// before using it.
PATTERNINDEX PatternContainer::FirstFreeSlot(bool respectFormatLimit) const {
  const PATTERNINDEX limit = MaxPatterns(respectFormatLimit);
  for (PATTERNINDEX i = 0; i < limit; i++) {
    if (i >= patterns_.size() || !patterns_[i].IsValid()) return i;
  }
  return PATTERNINDEX_INVALID;
}

PATTERNINDEX PatternContainer::InsertAny(ROWINDEX numRows, bool respectFormatLimit) {
  const PATTERNINDEX slot = FirstFreeSlot(respectFormatLimit);
  if (slot == PATTERNINDEX_INVALID || !Insert(slot, numRows)) return PATTERNINDEX_INVALID;
  return slot;
}

PATTERNINDEX PatternContainer::Duplicate(PATTERNINDEX pat, bool respectFormatLimit) {
  if (!IsValidPat(pat)) return PATTERNINDEX_INVALID;
  const PATTERNINDEX slot = FirstFreeSlot(respectFormatLimit);
  if (slot == PATTERNINDEX_INVALID) return PATTERNINDEX_INVALID;
  // Grows before either pattern is looked up, since growing may move them both.
  if (slot >= patterns_.size()) ResizeArray(static_cast<PATTERNINDEX>(slot + 1));
  patterns_[slot] = patterns_[pat];
  return slot;
}

// Only empties the slot; the later patterns keep their numbers, so order lists still point at the
// right ones.
void PatternContainer::Remove(PATTERNINDEX pat) {
  if (pat < patterns_.size()) patterns_[pat].Deallocate();
}

// Shrinking destroys the patterns beyond the new size; growing adds empty ones that have this
// container as their owner.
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

// Call this after the song's channel count has changed, as the new count is read from the song.
void PatternContainer::OnChannelCountChanged() {
  const CHANNELINDEX channels = sndFile_.GetNumChannels();
  for (auto& p : patterns_) {
    // SetChannelCount refuses 0, so without channels the patterns are emptied instead.
    if (channels == 0) p.Deallocate();
    else p.SetChannelCount(channels);
  }
}

}  // namespace Quarvel
