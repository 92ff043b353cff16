// Patterns (rows x channels of cells) and the song's container of them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/model/Snd_defs.h"
#include "soundlib/model/modcommand.h"

namespace Quarvel {

class CSoundFile;
class FileCursor;
class PatternContainer;

// A tempo swing table: 8.24 factors per row (row r uses entry r modulo the size).
using TempoSwing = std::vector<uint32_t>;

// Limits every factor to 0.25..4.0 and rescales the table so that its entries add up to exactly
// size x 1.0.
void NormaliseSwing(TempoSwing& swing);
// Resizes a table (new entries 1.0) and normalises it; an empty table stays empty.
void ResizeSwing(TempoSwing& swing, size_t newSize);
// Stored form: u16 count, then count u32 factors (little-endian).
void ReadSwingTable(TempoSwing& swing, FileCursor& file);
// From a stream, reading at most maxBytes bytes (a container entry's size when known).
void ReadSwingTable(TempoSwing& swing, std::istream& stream, uint32_t maxBytes = 0xFFFFFFFFu);

class Pattern {
 public:
  explicit Pattern(PatternContainer& owner) : owner_(&owner) {}
  Pattern(const Pattern& other);
  Pattern& operator=(const Pattern& other);
  Pattern(Pattern&&) noexcept = default;
  Pattern& operator=(Pattern&&) noexcept = default;

  bool IsValid() const { return cells != nullptr; }
  ROWINDEX GetNumRows() const { return rows; }
  CHANNELINDEX GetNumChannels() const { return channels_; }

  // First cell of a row (rows x GetNumChannels() cells, row-major); null for a row outside the
  // pattern or an empty slot.
  PatternCell* GetRow(ROWINDEX row) {
    return (cells && row < rows) ? cells.get() + static_cast<size_t>(row) * channels_ : nullptr;
  }
  const PatternCell* GetRow(ROWINDEX row) const {
    return (cells && row < rows) ? cells.get() + static_cast<size_t>(row) * channels_ : nullptr;
  }
  // One cell; a harmless empty scratch cell for out-of-range coordinates.
  PatternCell& GetCell(ROWINDEX row, CHANNELINDEX channel);
  const PatternCell& GetCell(ROWINDEX row, CHANNELINDEX channel) const;

  // Allocates rows x the song's channel count of empty cells (replacing any content).
  bool Allocate(ROWINDEX numRows);
  void Deallocate();
  // Changes the row count, keeping the content that fits. Refused (false, pattern unchanged) for
  // counts outside 1..1024, or outside the song's format limits when enforceFormatLimits is set.
  bool Resize(ROWINDEX newRows, bool enforceFormatLimits = false);
  // Re-lays out the cells for a new channel count, keeping the columns that fit.
  bool SetChannelCount(CHANNELINDEX newChannels);

  // The pattern overrides the song's time signature when either of its values is set.
  bool HasTimeSignature() const { return rowsPerBeat != 0 || rowsPerMeasure != 0; }
  bool HasSwing() const { return !tempoSwing.empty(); }

  // Stored form in qvlm files: packed cells with per-channel remembered fields.
  void ReadPatternCells(FileCursor& file);
  void ReadPatternCells(std::istream& stream, uint32_t maxBytes = 0xFFFFFFFFu);

  std::unique_ptr<PatternCell[]> cells;  // null = empty slot
  ROWINDEX rows = 0;
  uint32_t rowsPerBeat = 0;     // 0 = use the song's time signature
  uint32_t rowsPerMeasure = 0;
  TempoSwing tempoSwing;        // empty = use the song's
  std::string name;

 private:
  friend class PatternContainer;
  template <typename Source>
  void ReadPatternCellsFrom(Source& src);

  PatternContainer* owner_;
  CHANNELINDEX channels_ = 0;  // column count of the allocated cells
  PatternCell scratchCell_;    // handed out for out-of-range cell access
};

class PatternContainer {
 public:
  explicit PatternContainer(CSoundFile& sndFile) : sndFile_(sndFile) {}
  PatternContainer(const PatternContainer&) = delete;
  PatternContainer& operator=(const PatternContainer&) = delete;

  CSoundFile& GetSoundFile() { return sndFile_; }
  const CSoundFile& GetSoundFile() const { return sndFile_; }

  PATTERNINDEX Size() const { return static_cast<PATTERNINDEX>(patterns_.size()); }
  size_t size() const { return patterns_.size(); }
  bool IsValidIndex(PATTERNINDEX pat) const { return pat < patterns_.size(); }
  // Below the container size and holding cells.
  bool IsValidPat(PATTERNINDEX pat) const { return pat < patterns_.size() && patterns_[pat].IsValid(); }
  bool IsValid(PATTERNINDEX pat) const { return IsValidPat(pat); }

  // Slot access; indices at or beyond the size give an empty pattern (never valid): a scratch
  // one for writable access, emptied on each such access, and for reading one that never changes.
  Pattern& operator[](PATTERNINDEX pat);
  const Pattern& operator[](PATTERNINDEX pat) const { return pat < patterns_.size() ? patterns_[pat] : empty_; }

  // Creates a pattern of numRows rows at index pat (growing the container); false when pat is
  // beyond the format's pattern limit (or MAX_PATTERNS) or the row count is out of range.
  bool Insert(PATTERNINDEX pat, ROWINDEX numRows);
  // Copies pattern pat into a free slot; PATTERNINDEX_INVALID when there is none.
  PATTERNINDEX Duplicate(PATTERNINDEX pat, bool respectFormatLimit = true);
  void Remove(PATTERNINDEX pat);
  void ResizeArray(PATTERNINDEX newSize);
  void DestroyPatterns();  // empties the container

  // Re-lays out every pattern to the song's current channel count.
  void OnChannelCountChanged();

  // Number of the first unused slot within the limit, or PATTERNINDEX_INVALID.
  PATTERNINDEX FirstFreeSlot(bool respectFormatLimit = true) const;

  // Stored form in qvlm files (a "qvlPc" container read from the stream's position).
  void ReadPatternSet(std::istream& stream);

  auto begin() { return patterns_.begin(); }
  auto end() { return patterns_.end(); }
  auto begin() const { return patterns_.begin(); }
  auto end() const { return patterns_.end(); }

 private:
  PATTERNINDEX MaxPatterns(bool respectFormatLimit) const;

  CSoundFile& sndFile_;
  std::vector<Pattern> patterns_;
  Pattern scratch_{*this};      // handed out (emptied) for writable out-of-range slot access
  const Pattern empty_{*this};  // handed out for reading out-of-range slots
};

}  // namespace Quarvel
