// Song-length walk and seeking: what to measure or where to go (LengthTarget), what a walk
// found (LengthResult), and the visited-rows record the sequencer uses to notice that a song
// starts over.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

class CSoundFile;
class ModSequence;

// Where playback goes on after the stop marker (or the end of the list) reached at `order`:
// the song's restart order, or, when that is 0, the entry after the stop marker that starts
// the subsong containing `order`.
ORDERINDEX RestartOrderAfter(const ModSequence& list, ORDERINDEX restartOrder, ORDERINDEX order);

// How a walk treats the real playback state. The values are bit sets: Adjust is part of every
// adjusting mode.
enum class AdjustMode : uint8_t {
  NoAdjust = 0,               // only measure
  Adjust = 1,                 // afterwards the real playback state becomes the simulated one
  AdjustOnSuccess = 3,        // as Adjust, but a missed target leaves speed, tempo and global volume alone
  AdjustSamplePositions = 7,  // as Adjust, and also advance the voices' sample positions
};
constexpr bool HasAdjust(AdjustMode m) { return (static_cast<uint8_t>(m) & 1) != 0; }
constexpr bool HasSamplePositions(AdjustMode m) { return (static_cast<uint8_t>(m) & 4) != 0; }

struct LengthTarget {
  enum Kind : uint8_t {
    None = 0,         // measure the stretch that contains the start position
    AllSubsongs = 1,  // never reached: go on through every stretch of unplayed rows
    Position = 2,     // order and row
    Time = 3,         // seconds
  };

  Kind kind = None;
  double time = 0.0;         // Time
  ORDERINDEX order = 0;      // Position
  ROWINDEX row = 0;          // Position
  ORDERINDEX startOrder = 0;
  ROWINDEX startRow = 0;
  SEQUENCEINDEX sequence = 0xFF;  // 255 or an invalid index = the current order list
  // None or Position: go on through the later subsongs, found as for AllSubsongs, until the
  // target (or the end of the last subsong). From the list's start this walks the subsongs
  // exactly as the subsong list has them, so that what is left unplayed is the subsongs after
  // the target.
  bool throughSubsongs = false;

  static LengthTarget Whole() { return {}; }
  static LengthTarget Subsongs() {
    LengthTarget t;
    t.kind = AllSubsongs;
    return t;
  }
  static LengthTarget AtPosition(ORDERINDEX ord, ROWINDEX r) {
    LengthTarget t;
    t.kind = Position;
    t.order = ord;
    t.row = r;
    return t;
  }
  static LengthTarget AtTime(double seconds) {
    LengthTarget t;
    t.kind = Time;
    t.time = seconds;
    return t;
  }
  LengthTarget& From(ORDERINDEX ord, ROWINDEX r) {
    startOrder = ord;
    startRow = r;
    return *this;
  }
  LengthTarget& InSequence(SEQUENCEINDEX seq) {
    sequence = seq;
    return *this;
  }
  LengthTarget& ThroughSubsongs() {
    throughSubsongs = true;
    return *this;
  }
};

// One stretch of the song that the walk went through (the whole song, or one subsong).
struct LengthResult {
  static constexpr ORDERINDEX kNoOrder = 0xFFFF;
  static constexpr ROWINDEX kNoRow = 0xFFFFFFFF;

  double duration = 0.0;  // seconds
  bool targetReached = false;
  ORDERINDEX startOrder = 0;
  ROWINDEX startRow = 0;
  ORDERINDEX endOrder = kNoOrder;  // last row played
  ROWINDEX endRow = kNoRow;
  // Where the walk stopped on the target or at the end; for a time, the row that holds it (none
  // when the song ends right at that time).
  ORDERINDEX targetOrder = kNoOrder;
  ROWINDEX targetRow = kNoRow;
};

// One bit per (order index, row) of an order list, plus the rows visited in the most recent
// order index (so that a pattern loop can make its rows playable again). Sized for the list's
// tail-trimmed length; an order index beyond that is never recorded.
class VisitedRows {
 public:
  VisitedRows();

  // Sizes the record for order list `sequence` (255 = the current one); with reset all bits
  // and the row list are cleared. Keeps its storage when the size does not change, so that a
  // song starting over while it plays allocates nothing.
  void Initialize(const CSoundFile& song, bool reset, SEQUENCEINDEX sequence = 0xFF);

  // False for an order index beyond the record, true when the row was visited; otherwise, with
  // mark, records the visit.
  bool IsVisited(const CSoundFile& song, ORDERINDEX order, ROWINDEX row, bool mark);
  // Sets or clears one bit; a row outside the record first re-sizes it (keeping its bits).
  void SetVisited(const CSoundFile& song, ORDERINDEX order, ROWINDEX row, bool visited);
  // Clears the most recently visited rows of `order`, newest first, down to and including
  // startRow: the rows a pattern loop is about to play again. Loop commands can be arranged
  // so that their loops never run out; after kMaxLoopResets loop jumps in one pass through the
  // song (counted from the last reset of the record, whatever orders they were in) the rows
  // stay visited, so that such a song ends like any other.
  // True when it cleared (the guard had not tripped).
  bool ResetLoop(ORDERINDEX order, ROWINDEX startRow);
  static constexpr uint32_t kMaxLoopResets = 1u << 16;
  // The first order index (from 0) that names a valid pattern and has an unvisited row, and
  // that row. False when every row was visited. With onlyUnplayedOrders, orders of which any
  // row was played do not count: the rows a break or jump passed over are not a song of their
  // own, only orders that nothing led to are.
  bool FirstUnvisited(const CSoundFile& song, ORDERINDEX& order, ROWINDEX& row, bool onlyUnplayedOrders = false) const;

  // Re-sizes the record (keeping its bits) when the current order list is not the one it was
  // made for or has changed length.
  void Ensure(const CSoundFile& song);

  SEQUENCEINDEX GetSequence() const { return sequence_; }
  ORDERINDEX GetNumOrders() const { return static_cast<ORDERINDEX>(offsets_.empty() ? 0 : offsets_.size() - 1); }

 private:
  ROWINDEX RowsAt(ORDERINDEX order) const { return offsets_[order + 1] - offsets_[order]; }
  void Mark(ORDERINDEX order, ROWINDEX row);

  std::vector<bool> bits_;          // all orders' rows, one after the other
  std::vector<uint32_t> offsets_;   // first bit of each order index; one more entry than orders
  std::vector<ROWINDEX> rowList_;   // rows visited in rowListOrder_, oldest first
  ORDERINDEX rowListOrder_ = ORDERINDEX_INVALID;
  uint32_t loopResets_ = 0;  // loop jumps since the record was last reset
  SEQUENCEINDEX sequence_ = 0;
  // Per FirstUnvisited mode, the orders below this index were found not to count; visits only
  // add bits, so they keep not counting until a bit is cleared. Spares a long list with many
  // subsongs a scan from order 0 for every one of them.
  mutable std::array<ORDERINDEX, 2> scanFrom_{};
  void ForgetScan() { scanFrom_ = {}; }
};

}  // namespace Quarvel
