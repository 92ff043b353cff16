// Order lists: one list of pattern numbers (ModSequence) and the song's set of them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

class CSoundFile;
class FileCursor;
struct FormatLimits;

class ModSequence {
 public:
  explicit ModSequence(CSoundFile& sndFile);
  ModSequence(const ModSequence&) = default;
  ModSequence& operator=(const ModSequence& other);
  ModSequence(ModSequence&&) noexcept = default;
  ModSequence& operator=(ModSequence&& other) noexcept;

  static constexpr PATTERNINDEX GetIgnoreIndex() { return ORDER_SKIP; }
  static constexpr PATTERNINDEX GetInvalidPatIndex() { return ORDER_STOP; }

  // Total length (at least 256 entries once the song is set up).
  ORDERINDEX GetLength() const { return static_cast<ORDERINDEX>(orders_.size()); }
  ORDERINDEX size() const { return GetLength(); }
  bool empty() const { return orders_.empty(); }
  // Length without trailing stop markers.
  ORDERINDEX GetLengthTailTrimmed() const;

  // Entry access; reading beyond the end gives the stop marker.
  PATTERNINDEX at(ORDERINDEX ord) const { return ord < orders_.size() ? orders_[ord] : ORDER_STOP; }
  PATTERNINDEX operator[](ORDERINDEX ord) const { return at(ord); }

  // A writable entry: reading it reads (the stop marker beyond the end, changing nothing);
  // assigning to it grows the list (with stop markers) when ord is beyond the end but within the
  // qvlm order limit, and is dropped beyond that.
  class EntryRef {
   public:
    EntryRef(ModSequence& list, ORDERINDEX ord) : list_(list), ord_(ord) {}
    operator PATTERNINDEX() const { return list_.at(ord_); }
    EntryRef& operator=(PATTERNINDEX pat) {
      list_.Set(ord_, pat);
      return *this;
    }
    EntryRef& operator=(const EntryRef& other) { return *this = static_cast<PATTERNINDEX>(other); }

   private:
    ModSequence& list_;
    ORDERINDEX ord_;
  };
  EntryRef operator[](ORDERINDEX ord) { return EntryRef(*this, ord); }
  // Writes an entry as EntryRef's assignment does.
  void Set(ORDERINDEX ord, PATTERNINDEX pat);
  void push_back(PATTERNINDEX pat) { if (orders_.size() < MAX_ORDERS) orders_.push_back(pat); }

  void resize(ORDERINDEX newSize, PATTERNINDEX fill = ORDER_STOP);
  void clear() { orders_.clear(); }
  void assign(ORDERINDEX count, PATTERNINDEX value) { orders_.assign(count, value); }
  // Removes count entries from index first (moving the restart order back where needed).
  void Remove(ORDERINDEX first, ORDERINDEX count);

  // True when the entry names an existing (valid) pattern.
  bool IsValidPat(ORDERINDEX ord) const;
  // The entry's pattern number when valid, else PATTERNINDEX_INVALID.
  PATTERNINDEX PatternAt(ORDERINDEX ord) const { return IsValidPat(ord) ? at(ord) : PATTERNINDEX_INVALID; }

  // Makes the list fit the format's limits (marker support, order limit), logging when the
  // list had to be trimmed.
  void AdaptToFormatLimits(const FormatLimits& limits);

  // Stored form: u16 count, then count u16 entries.
  void ReadOrderList(FileCursor& file);
  void ReadOrderList(std::istream& stream);

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  const std::vector<PATTERNINDEX>& Entries() const { return orders_; }
  auto begin() const { return orders_.begin(); }
  auto end() const { return orders_.end(); }

 private:
  friend class ModSequenceSet;
  // A stored length beyond the qvlm limit is cut to it (and logged).
  uint32_t LimitStoredLength(uint32_t count) const;

  CSoundFile* sndFile_;
  std::vector<PATTERNINDEX> orders_;
  std::string name_;
};

class ModSequenceSet {
 public:
  explicit ModSequenceSet(CSoundFile& sndFile);
  ModSequenceSet(const ModSequenceSet&) = delete;
  ModSequenceSet& operator=(const ModSequenceSet&) = delete;

  // The current order list ("the order list" everywhere in the engine).
  ModSequence& operator()() { return sequences_[current_]; }
  const ModSequence& operator()() const { return sequences_[current_]; }
  // List i; out-of-range indices give the current list.
  ModSequence& operator()(SEQUENCEINDEX seq) { return seq < sequences_.size() ? sequences_[seq] : sequences_[current_]; }
  const ModSequence& operator()(SEQUENCEINDEX seq) const {
    return seq < sequences_.size() ? sequences_[seq] : sequences_[current_];
  }

  SEQUENCEINDEX GetNumSequences() const { return static_cast<SEQUENCEINDEX>(sequences_.size()); }
  SEQUENCEINDEX GetCurrentSequenceIndex() const { return current_; }
  // Switches the current list; false (nothing changes) for an index beyond the count.
  bool SetSequence(SEQUENCEINDEX seq);
  // Appends a list of 256 stop markers; false when 50 lists exist already.
  bool AddSequence();
  // Back to one unnamed list of `length` stop markers.
  void Initialize(ORDERINDEX length = MIN_ORDERLIST_LENGTH);

  // Merges all lists into the first one (for formats that allow one list only).
  bool MergeSequences();

  // Stored form in qvlm files (a "qvlSeqC" container read from the stream's position).
  void ReadOrderListSet(std::istream& stream);

  auto begin() { return sequences_.begin(); }
  auto end() { return sequences_.end(); }
  auto begin() const { return sequences_.begin(); }
  auto end() const { return sequences_.end(); }

 private:
  CSoundFile& sndFile_;
  std::vector<ModSequence> sequences_;
  SEQUENCEINDEX current_ = 0;
};

}  // namespace Quarvel
