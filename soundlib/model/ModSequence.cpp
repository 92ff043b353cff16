/*
 * Keeps a song's order lists, edits them within the format's limits, merges them and reads their
 * stored forms. A list is a vector of pattern numbers and markers, tied to its song for pattern
 * checks, logging and the restart order; the set owns the lists and the index of the current one.
 * Readers fill a list with stop markers and then overwrite entries from the data, so short input
 * leaves a padded tail. Merging drains the later lists into the first one at a time, moving
 * position jumps to match.
 */
#include "soundlib/model/ModSequence.h"

#include <algorithm>
#include <istream>
#include <map>
#include <string_view>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/MessageTemplate.h"
#include "support/SerializationContainer.h"

namespace Quarvel {

// ---------------------------------------------------------------- ModSequence

ModSequence::ModSequence(CSoundFile& sndFile) : sndFile_(&sndFile) {}

// Assignment copies the entries and the name; a list stays bound to its own song.
ModSequence& ModSequence::operator=(const ModSequence& other) {
  if (this != &other) {
    orders_ = other.orders_;
    name_ = other.name_;
  }
  return *this;
}

ModSequence& ModSequence::operator=(ModSequence&& other) noexcept {
  if (this != &other) {
    orders_ = std::move(other.orders_);
    name_ = std::move(other.name_);
  }
  return *this;
}

// Stop markers between entries still count: 5, stop, 7, stop, stop gives 3.
ORDERINDEX ModSequence::GetLengthTailTrimmed() const {
  size_t len = orders_.size();
  while (len > 0 && orders_[len - 1] == ORDER_STOP) len--;
  return static_cast<ORDERINDEX>(len);
}

void ModSequence::Set(ORDERINDEX ord, PATTERNINDEX pat) {
  if (ord >= orders_.size()) {
    if (ord >= MAX_ORDERS) return;
    orders_.resize(static_cast<size_t>(ord) + 1, ORDER_STOP);
  }
  orders_[ord] = pat;
}

void ModSequence::resize(ORDERINDEX newSize, PATTERNINDEX fill) {
  orders_.resize(std::min(newSize, MAX_ORDERS), fill);
}

void ModSequence::Remove(ORDERINDEX first, ORDERINDEX count) {
  if (first >= orders_.size() || count == 0) return;
  const size_t last = std::min<size_t>(orders_.size(), static_cast<size_t>(first) + count);
  // The restart order keeps pointing at the same entry.
  ORDERINDEX& restart = sndFile_->m_RestartOrder;
  if (&sndFile_->Order() == this && restart > first) {
    // Only removed entries below the restart order move it. Removing 3 entries from index 2 turns
    // restart 7 into 4; restart 4 lies inside the removed range and becomes 2, the entry that
    // closes the gap.
    const size_t before = std::min<size_t>(last, restart) - first;
    restart = static_cast<ORDERINDEX>(restart - before);
  }
  orders_.erase(orders_.begin() + first, orders_.begin() + static_cast<ptrdiff_t>(last));
}

bool ModSequence::IsValidPat(ORDERINDEX ord) const {
  return ord < orders_.size() && sndFile_->m_Patterns.IsValidPat(orders_[ord]);
}

void ModSequence::AdaptToFormatLimits(const FormatLimits& limits) {
  auto removeAll = [this](PATTERNINDEX marker) {
    // Going backwards, a removal shifts only entries already checked. Each goes through Remove so
    // that the restart order follows.
    for (size_t i = orders_.size(); i-- > 0;) {
      if (orders_[i] == marker) Remove(static_cast<ORDERINDEX>(i), 1);
    }
  };
  if (!limits.hasIgnoreIndex) removeAll(ORDER_SKIP);
  if (!limits.hasStopIndex) removeAll(ORDER_STOP);

  const size_t maxOrders = limits.maxOrders;
  // Trailing stop markers are not content: 256 entries with the last pattern at index 99 and a
  // limit of 128 need only the plain cut at the end.
  if (orders_.size() > maxOrders && GetLengthTailTrimmed() > maxOrders) {
    // Keep only entries that name a pattern, in order, and fill the freed tail.
    size_t kept = 0;
    // kept never passes i, so compacting in place overwrites only entries already read.
    for (size_t i = 0; i < orders_.size(); i++) {
      if (sndFile_->m_Patterns.IsValidPat(orders_[i])) orders_[kept++] = orders_[i];
    }
    std::fill(orders_.begin() + static_cast<ptrdiff_t>(kept), orders_.end(), ORDER_STOP);
    if (GetLengthTailTrimmed() > maxOrders) sndFile_->AddToLog(LogInformation, "WARNING: Order list has been trimmed!");
  }
  if (orders_.size() > maxOrders) orders_.resize(maxOrders);
}

namespace {

constexpr uint64_t kStoredVersion = 0x01260002;

// Reads n little-endian u16 values with `get` (false = no more data) into the list from index 0.
template <typename GetU16>
void ReadEntries(std::vector<PATTERNINDEX>& orders, uint32_t n, GetU16&& get) {
  for (uint32_t i = 0; i < n && i < orders.size(); i++) {
    uint16_t v;
    if (!get(v)) break;
    orders[i] = v;
  }
}

bool StreamU16(std::istream& s, uint16_t& v) {
  unsigned char b[2];
  if (!s.read(reinterpret_cast<char*>(b), 2)) return false;
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

template <typename T>
auto IntegerEntry() {
  return [](std::istream& s, T& value, uint32_t size) { ReadEntryInteger(s, value, size); };
}

}  // namespace

uint32_t ModSequence::LimitStoredLength(uint32_t count) const {
  if (count > MAX_ORDERS) {
    sndFile_->AddToLog(LogInformation,
                       qvl::FormatTemplate("Module has sequence of length %1; it will be truncated to maximum "
                                           "supported length, %2.",
                                           count, MAX_ORDERS));
    count = MAX_ORDERS;
  }
  return count;
}

void ModSequence::ReadOrderList(FileCursor& file) {
  const uint32_t count = LimitStoredLength(file.ReadU16LE());
  // The list is padded to the minimum length: a stored count of 10 sets entries 0 to 9 and leaves
  // the rest as stop markers.
  orders_.assign(std::max<uint32_t>(count, MIN_ORDERLIST_LENGTH), ORDER_STOP);
  ReadEntries(orders_, count, [&file](uint16_t& v) {
    if (!file.HasBytes(2)) return false;
    v = file.ReadU16LE();
    return true;
  });
}

void ModSequence::ReadOrderList(std::istream& stream) {
  uint16_t stored = 0;
  // A count that cannot be read in full is taken as 0, which gives a list of stop markers.
  if (!StreamU16(stream, stored)) stored = 0;
  const uint32_t count = LimitStoredLength(stored);
  orders_.assign(std::max<uint32_t>(count, MIN_ORDERLIST_LENGTH), ORDER_STOP);
  ReadEntries(orders_, count, [&stream](uint16_t& v) { return StreamU16(stream, v); });
}

// ---------------------------------------------------------------- ModSequenceSet

ModSequenceSet::ModSequenceSet(CSoundFile& sndFile) : sndFile_(sndFile) { Initialize(); }

void ModSequenceSet::Initialize(ORDERINDEX length) {
  sequences_.clear();
  // One list must exist at all times, because operator() indexes the vector with current_
  // unchecked.
  sequences_.emplace_back(sndFile_);
  sequences_[0].assign(length, ORDER_STOP);
  current_ = 0;
}

bool ModSequenceSet::SetSequence(SEQUENCEINDEX seq) {
  if (seq >= sequences_.size()) return false;
  current_ = seq;
  return true;
}

bool ModSequenceSet::AddSequence() {
  if (sequences_.size() >= MAX_SEQUENCES) return false;
  sequences_.emplace_back(sndFile_);
  sequences_.back().assign(MIN_ORDERLIST_LENGTH, ORDER_STOP);
  return true;
}

// Joins the lists in order with one stop marker between parts. A jump's parameter is an order
// index within its own list, so it is raised by the index where its part starts. A pattern with
// jumps that another part already uses is duplicated, so that the parts can have different
// targets. A list that would exceed the order limit is logged and dropped, and the result is true
// even then.
bool ModSequenceSet::MergeSequences() {
  const FormatLimits& limits = sndFile_.GetFormatLimits();
  const size_t maxOrders = std::min<size_t>(limits.maxOrders, MAX_ORDERS);
  PatternContainer& patterns = sndFile_.m_Patterns;

  current_ = 0;
  ModSequence& first = sequences_[0];
  // Trimming lets the next part follow the last real entry instead of a tail of stop markers.
  first.orders_.resize(first.GetLengthTailTrimmed());

  auto hasPositionJump = [&patterns](PATTERNINDEX pat) {
    const Pattern& p = patterns[pat];
    for (ROWINDEX r = 0; r < p.GetNumRows(); r++) {
      const PatternCell* row = p.GetRow(r);
      for (CHANNELINDEX c = 0; c < p.GetNumChannels(); c++) {
        if (row[c].command == EffectCommand::PositionJump) return true;
      }
    }
    return false;
  };
  // The pattern is looked up by number on each call, because Duplicate can grow the container and
  // move its patterns.
  auto shiftJumps = [&patterns](PATTERNINDEX pat, size_t offset) {
    Pattern& p = patterns[pat];
    for (ROWINDEX r = 0; r < p.GetNumRows(); r++) {
      PatternCell* row = p.GetRow(r);
      for (CHANNELINDEX c = 0; c < p.GetNumChannels(); c++) {
        if (row[c].command == EffectCommand::PositionJump)
          row[c].param = static_cast<uint8_t>(row[c].param + offset);
      }
    }
  };

  // Which part of the merged list a pattern's jump targets belong to. Patterns of the first list
  // belong to part 0, so that adjusting a shared pattern for a later part cannot break them.
  std::map<PATTERNINDEX, size_t> owner;
  for (PATTERNINDEX pat : first.orders_) {
    if (patterns.IsValidPat(pat) && hasPositionJump(pat)) owner.emplace(pat, 0);
  }

  size_t step = 0;
  while (sequences_.size() > 1) {
    // step equals the list's index before merging began; it advances for dropped lists too, so the
    // log message names that index.
    step++;
    const ModSequence& second = sequences_[1];
    const size_t appendLength = second.GetLengthTailTrimmed();
    const size_t oldLength = first.orders_.size();
    if (oldLength + 1 + appendLength > maxOrders) {
      sndFile_.AddToLog(LogInformation, qvl::FormatTemplate("WARNING: Cannot merge Sequence %1 (too long!)", step));
    } else {
      // With 10 entries in the first list, the separator is entry 10 and the part starts at 11, so
      // a jump to order 2 becomes a jump to 13.
      const size_t partStart = oldLength + 1;
      first.orders_.push_back(ORDER_STOP);
      std::map<PATTERNINDEX, PATTERNINDEX> copies;  // original -> pattern used by this part
      for (size_t i = 0; i < appendLength; i++) {
        PATTERNINDEX pat = second.orders_[i];
        if (patterns.IsValidPat(pat)) {
          // A pattern met again in this part has been shifted already; the map supplies its number
          // and prevents a second shift.
          if (auto c = copies.find(pat); c != copies.end()) {
            pat = c->second;
          } else if (hasPositionJump(pat)) {
            const PATTERNINDEX original = pat;
            // Patterns with jumps in the first list belong to part 0 and step starts at 1, so a
            // duplicate is tried before they are shifted.
            if (auto o = owner.find(pat); o != owner.end() && o->second != step) {
              const PATTERNINDEX copy = patterns.Duplicate(pat);
              // With no free slot the shared pattern itself is shifted, which also changes the
              // jumps of the part that owned it, hence the message.
              if (copy == PATTERNINDEX_INVALID) {
                sndFile_.AddToLog(LogInformation,
                                  qvl::FormatTemplate("CONFLICT: Pattern break commands in Pattern %1 might be broken "
                                                      "since it has been used in several sequences!",
                                                      pat));
              } else {
                pat = copy;
              }
            }
            owner[pat] = step;
            shiftJumps(pat, partStart);
            copies.emplace(original, pat);
          }
        }
        first.orders_.push_back(pat);
      }
    }
    // Erasing behind the first element keeps the reference first valid; second must not be used
    // after this.
    sequences_.erase(sequences_.begin() + 1);
  }

  first.name_.clear();
  const size_t padTo = std::min<size_t>(MIN_ORDERLIST_LENGTH, limits.maxOrders);
  if (first.orders_.size() < padTo) first.orders_.resize(padTo, ORDER_STOP);
  return true;
}

void ModSequenceSet::ReadOrderListSet(std::istream& stream) {
  SerializationContainer container(stream);
  container.ReadSerializationContainer("qvlSeqC", kStoredVersion);
  if (container.HasFailed()) return;
  uint8_t count = 0, current = 0;
  container.ReadEntry(count, "n", IntegerEntry<uint8_t>());
  if (count == 0) return;
  // AddSequence refuses to go past MAX_SEQUENCES, so an unclipped count would keep the loop below
  // from ending.
  count = std::min<uint8_t>(count, MAX_SEQUENCES);
  container.ReadEntry(current, "c", IntegerEntry<uint8_t>());
  while (sequences_.size() < count) AddSequence();
  for (uint8_t i = 0; i < count; i++) {
    // Each list is stored under a one-byte id, its index. The view is given its length because the
    // id of list 0 is a null character.
    const char id = static_cast<char>(i);
    container.ReadEntry(sequences_[i], std::string_view(&id, 1), [](std::istream& s, ModSequence& seq, uint32_t) {
      SerializationContainer nested(s);
      nested.ReadSerializationContainer("qvlSeq", kStoredVersion);
      if (nested.HasFailed()) return;
      std::string name;
      if (nested.ReadEntry(name, "n", [](std::istream& t, std::string& n, uint32_t) { ReadEntryText(t, n); }))
        seq.SetName(std::move(name));
      uint16_t length = MIN_ORDERLIST_LENGTH;
      nested.ReadEntry(length, "l", IntegerEntry<uint16_t>());
      length = std::min(length, MAX_ORDERS);
      seq.orders_.assign(std::max(length, MIN_ORDERLIST_LENGTH), ORDER_STOP);
      // An entry of 10 bytes holds 5 numbers, so a stated length of 8 reads 5 and the rest stay
      // stop markers.
      nested.ReadEntry(seq, "a", [length](std::istream& a, ModSequence& sq, uint32_t size) {
        // Never read past the entry into whatever follows it.
        const uint32_t stored = size == kUnknownEntrySize ? length : std::min<uint32_t>(length, size / 2);
        ReadEntries(sq.orders_, stored, [&a](uint16_t& v) { return StreamU16(a, v); });
      });
    });
  }
  current_ = current < sequences_.size() ? current : 0;
}

}  // namespace Quarvel
