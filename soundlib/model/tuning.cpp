/*
 * Maps a note number plus fine steps to a frequency ratio, using a table that starts at stepMin
 * and a second table of ratios between neighbouring notes. The kind of tuning, the group size and
 * the fine-step count together fix the layout of that second table, so the builders fill the
 * ratios first, then set the type, then rebuild the fine steps. Reading a stored tuning goes
 * through the same builders with all edit bits open and applies the stored mask last. Guarded
 * changes test the mask first and return true when refused.
 */
#include "soundlib/model/tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "soundlib/model/Snd_defs.h"
#include "support/Logging.h"
#include "support/SerializationContainer.h"
#include "support/TextConversion.h"

namespace Quarvel {

namespace {

// Held as 32-bit values so that sums of notes and table sizes can be compared with the 16-bit
// limits before they are narrowed.
constexpr int32_t kMinNote = std::numeric_limits<TuningNote>::min();
constexpr int32_t kMaxNote = std::numeric_limits<TuningNote>::max();

// Note numbers wrap like the 16-bit values they are.
TuningNote WrapNote(int64_t note) { return static_cast<TuningNote>(static_cast<uint16_t>(note & 0xFFFF)); }

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::string Latin1ToUTF8(const std::string& bytes) { return BytesToUTF8(Charset::ISO8859_1, bytes); }

}  // namespace

// ---------------------------------------------------------------- CTuningBase

int32_t CTuningBase::StepDistanceBetween(TuningNote, TuningSteps, TuningNote, TuningSteps) const { return 0; }

int32_t CTuningBase::NoteDistanceBetween(TuningNote, TuningNote) const { return 0; }

// The negated comparison also refuses a factor that is not a number. A common factor cancels out
// of the quotient of two notes in the table.
bool CTuningBase::ScaleAllRatios(float factor) {
  if (!(factor > 0.0f) || !MayEdit(TuningEdit::Ratios)) return true;
  const TuningNoteRange range = ValidNoteRange();
  // The counter is wider than a note number: a range ending at 32767 would otherwise wrap and the
  // loop would not end.
  for (int32_t note = range.first; note <= range.last; note++) {
    const TuningNote n = static_cast<TuningNote>(note);
    if (ChangeRatio(n, NoteRatio(n) * factor)) return true;
  }
  return false;
}

const char* CTuningBase::TypeDescriptionText() const {
  switch (type) {
    case TuningType::General: return "No ratio restrictions";
    case TuningType::GroupGeometric: return "Ratio of ratios with distance of 'groupsize' is constant.";
    case TuningType::Geometric: return "Ratio of successive ratios is constant.";
  }
  // Reached for stored type values outside the enum, such as 2, because reading casts the raw
  // 16-bit value.
  return "Unknown";
}

// The base class holds no ratio table, so it refuses this change and both table builders below;
// CTuningRTI overrides all three.
bool CTuningBase::ChangeRatio(TuningNote, TuningRatio) { return true; }

// Looks up the exact note number and falls back to the number itself as text. Tunings with a group
// size look up the position within the group instead.
std::string CTuningBase::NoteNameText(TuningNote note, bool) const {
  const auto it = noteNames.find(note);
  if (it != noteNames.end()) return Latin1ToUTF8(it->second);
  return std::to_string(note);
}

bool CTuningBase::BuildGroupGeometricTable(const std::vector<TuningRatio>&, TuningRatio, TuningNoteRange, TuningNote) {
  return true;
}

bool CTuningBase::BuildGeometricTable(uint16_t, TuningRatio, TuningNoteRange) { return true; }

// Without the Type bit this still works on a tuning that is already geometric, since the later
// ChangeType would then change nothing; its result can therefore be ignored.
bool CTuningBase::MakeGeometric(uint16_t groupSize, TuningRatio ratio, TuningNoteRange range) {
  if (!MayEdit(TuningEdit::Ratios) || !(MayEdit(TuningEdit::Type) || type == TuningType::Geometric)) return true;
  // A ratio that is not a number is refused like one that is not positive.
  if (range.empty() || groupSize == 0 || !(ratio > 0.0f)) return true;
  // Virtual: the derived class fills its table here. A refusal leaves before the type changes, so
  // type and table stay matched.
  if (BuildGeometricTable(groupSize, ratio, range)) return true;
  ChangeType(TuningType::Geometric);
  // The count stays the same, but the fine table has to be rebuilt from the new ratios and in the
  // layout of the new type, so this comes after both.
  SetFineStepsPerStep(fineStepCount);
  return false;
}

bool CTuningBase::MakeGroupGeometric(const std::vector<TuningRatio>& ratios, TuningRatio ratio, TuningNoteRange range,
                                     TuningNote groupStart) {
  if (!MayEdit(TuningEdit::Ratios) || !(MayEdit(TuningEdit::Type) || type == TuningType::GroupGeometric)) return true;
  if (range.empty() || ratios.empty()) return true;
  if (groupStart < range.first || groupStart > range.last) return true;
  // The whole group must fit between groupStart and the end of the range. With range 0 to 11 and
  // start 0, twelve ratios pass (11 < 11 is false) and thirteen are refused.
  if (int64_t(range.last) - groupStart < int64_t(ratios.size()) - 1) return true;
  if (std::any_of(ratios.begin(), ratios.end(), [](TuningRatio r) { return r < 0.0f; })) return true;
  if (BuildGroupGeometricTable(ratios, ratio, range, groupStart)) return true;
  ChangeType(TuningType::GroupGeometric);
  SetFineStepsPerStep(fineStepCount);
  return false;
}

// A refusal shows only as an unchanged count in the result. Counts above kMaxFineSteps are not
// refused but cut by SetFineStepsPerStep, so callers should use the returned value.
uint32_t CTuningBase::ChangeFineStepsPerStep(uint32_t count) {
  if (!MayEdit(TuningEdit::FineSteps)) return fineStepCount;
  const TuningNoteRange range = ValidNoteRange();
  if (range.empty()) return fineStepCount;
  // The count is limited before it is used, so this product stays within 32 bits.
  if (int64_t(range.size()) * std::min<uint32_t>(count, kMaxFineSteps) > 0x7FFFFFFF) return fineStepCount;
  SetFineStepsPerStep(count);
  return fineStepCount;
}

bool CTuningBase::ChangeType(TuningType newType) {
  if (!MayEdit(TuningEdit::Type)) return true;
  type = newType;
  // A free table has no repeating group, so the group size and ratio are dropped and note names go
  // back to lookup by exact note number.
  if (newType == TuningType::General) {
    ChangeGroupSize(0);
    ChangeGroupRatio(0.0f);
  }
  return false;
}

// Clearing the EditMask bit is final through this method: the next call is refused, so a caller
// makes its other changes first.
bool CTuningBase::ChangeEditMask(uint16_t mask) {
  if (!MayEdit(TuningEdit::EditMask)) return true;
  editMask = mask;
  return false;
}

// Replaces an earlier name for the same key. In a tuning with a group size, NoteNameText looks
// only for keys from 0 to the group size minus one.
bool CTuningBase::ChangeNoteName(TuningNote note, std::string text) {
  if (!MayEdit(TuningEdit::NoteNames)) return true;
  noteNames[note] = std::move(text);
  return false;
}

bool CTuningBase::ChangeName(std::string text) {
  if (!MayEdit(TuningEdit::Name)) return true;
  name = std::move(text);
  return false;
}

// ---------------------------------------------------------------- CTuningRTI

CTuningRTI::CTuningRTI() : CTuningRTI("Unnamed") {}

CTuningRTI::CTuningRTI(std::string tuningName)
    : CTuningBase(std::move(tuningName)), ratioTable(kDefaultTableSize, 1.0f) {}

// The range follows from stepMin and the table length: -64 with 128 ratios ends at 63. An empty
// table ends one below its start, which counts as empty.
TuningNoteRange CTuningRTI::ValidNoteRange() const {
  const int32_t last = int32_t(stepMin) + int32_t(ratioTable.size()) - 1;
  // With stepMin at -32768 and an empty table the end would be -32769 and wrap to a large positive
  // note, so a fixed empty range is returned.
  if (last < kMinNote) return {0, -1};
  return {stepMin, static_cast<TuningNote>(std::min(last, kMaxNote))};
}

TuningRatio CTuningRTI::NoteRatio(TuningNote note) const {
  const int64_t i = int64_t(note) - stepMin;
  // Notes outside the table sound at the reference ratio 1.0 rather than being an error.
  if (i < 0 || i >= int64_t(ratioTable.size())) return 1.0f;
  return ratioTable[static_cast<size_t>(i)];
}

// Splits the fine steps into whole notes and a remainder k from 0 to n, then multiplies the ratio
// of the note reached by the fine ratio for k. One note spans n + 1 fine positions, because n
// steps lie between two notes.
TuningRatio CTuningRTI::NoteRatio(TuningNote note, TuningSteps fineSteps) const {
  const int64_t n = fineStepCount;
  // Without fine steps, each step counts as a whole note. This path wraps the sum to 16 bits,
  // while the path below compares the unwrapped sum with the range.
  if (n == 0 || fineSteps == 0) return NoteRatio(WrapNote(int64_t(note) + fineSteps));
  const int64_t d = n + 1;
  const int64_t f = fineSteps;
  int64_t base, k;
  if (f < 0) {
    // Division in C++ rounds toward zero, so negative steps are shifted to round down. With n =
    // 15, -1 gives the note below and k = 15, -16 gives the note below and k = 0, and -17 gives
    // two notes below and k = 15.
    base = int64_t(note) - 1 + (f + 1) / d;
    k = (n - ((-f) % d) + 1) % d;
  } else {
    // With n = 15, 17 steps give one note up and k = 1.
    base = int64_t(note) + f / d;
    k = f % d;
  }
  const TuningNoteRange range = ValidNoteRange();
  if (range.empty() || base < range.first || base > range.last) return 1.0f;
  const TuningRatio r = ratioTable[static_cast<size_t>(base - stepMin)];
  if (k == 0) return r;
  return r * FineStepRatio(static_cast<TuningNote>(base), static_cast<uint32_t>(k));
}

// The remainder of a negative number is negative in C++, so negative notes are mirrored. With a
// group of 12, note -1 gives 11; note -12 gives 12 - 0, which the outer remainder turns into 0.
int32_t CTuningRTI::GroupPosition(int32_t note) const {
  if (!IsGroupGeometricKind() || groupSize <= 0) return 0;
  const int32_t g = groupSize;
  if (note >= 0) return note % g;
  return (g - (-note % g)) % g;
}

// Takes the multiplier from the fine table when there is one that fits, and otherwise computes it
// from the two neighbouring notes. Large fine-step counts and free tables use the second way.
TuningRatio CTuningRTI::FineStepRatio(TuningNote note, uint32_t k) const {
  const uint32_t n = fineStepCount;
  if (n == 0) return 1.0f;
  k = std::clamp<uint32_t>(k, 1, n);
  if (!fineRatioTable.empty()) {
    size_t index = fineRatioTable.size();
    if (type == TuningType::Geometric) {
      // In an equal-step tuning every note has the same spacing, so one row of n entries serves
      // them all.
      index = k - 1;
    } else if (IsGroupGeometricKind()) {
      // One row of n entries per group position. For a group of 12, n = 15, note 13 and k = 3, the
      // position is 1 and the index is 1 * 15 + 3 - 1 = 17.
      index = static_cast<size_t>(GroupPosition(note)) * n + k - 1;
    }
    // A table left from another layout is not trusted beyond its end.
    if (index < fineRatioTable.size()) return fineRatioTable[index];
  }
  const double low = NoteRatio(note);
  const double high = NoteRatio(WrapNote(int64_t(note) + 1));
  // Geometric interpolation: the quotient of the neighbours raised to k / (n + 1), so equal steps
  // multiply by equal factors. A zero ratio in the table can make the result infinite or not a
  // number, which becomes 1.0.
  const double r = std::pow(high / low, double(k) / double(n + 1));
  return std::isfinite(r) ? static_cast<TuningRatio>(r) : 1.0f;
}

// Counts in fine positions, n + 1 per note: from note 0 to note 12 with n = 15 gives 16 * 12 =
// 192.
int32_t CTuningRTI::NoteDistanceBetween(TuningNote fromNote, TuningNote toNote) const {
  return Saturate32((int64_t(fineStepCount) + 1) * (int64_t(toNote) - fromNote));
}

int32_t CTuningRTI::StepDistanceBetween(TuningNote fromNote, TuningSteps fromSteps, TuningNote toNote,
                                        TuningSteps toSteps) const {
  // The sum is formed in 64 bits because the step arguments may be anywhere in the 32-bit range.
  // From note 0 step 3 to note 1 step 0 with n = 15 gives 16 + 0 - 3 = 13.
  return Saturate32(int64_t(NoteDistanceBetween(fromNote, toNote)) + toSteps - fromSteps);
}

bool CTuningRTI::ChangeRatio(TuningNote note, TuningRatio ratio) {
  // A read-only tuning stays read-only also for single ratios.
  if (!MayEdit(TuningEdit::Ratios)) return true;
  // An empty table has no valid note to change, so it first becomes the default table of 128
  // ratios of 1.0; the range is read only after that.
  if (ratioTable.empty()) {
    ratioTable.assign(kDefaultTableSize, 1.0f);
    stepMin = kDefaultStepMin;
  }
  const TuningNoteRange range = ValidNoteRange();
  if (note < range.first || note > range.last) return true;
  // The sign is dropped, so a negative ratio is stored as its magnitude.
  ratioTable[static_cast<size_t>(int32_t(note) - stepMin)] = std::fabs(ratio);
  return false;
}

// Works from the group size alone, not the type, so a free table read with a group size is also
// named by position. With twelve named positions, note 13 takes the name of position 1 and octave
// 13 / 12 + 5 = 6.
std::string CTuningRTI::NoteNameText(TuningNote note, bool addOctave) const {
  if (groupSize <= 0) return CTuningBase::NoteNameText(note, addOctave);
  const int32_t g = groupSize;
  const int32_t p = ((int32_t(note) % g) + g) % g;
  std::string text;
  const auto it = noteNames.find(static_cast<TuningNote>(p));
  if (it != noteNames.end()) {
    text = Latin1ToUTF8(it->second);
  } else {
    // A position without a name gets a letter counted from A and a colon: position 1 becomes "B:".
    text = ToUTF8(std::wstring(1, static_cast<wchar_t>(65 + p))) + ":";
  }
  if (addOctave) {
    // Note 0 begins octave 5. The shift by one makes negative notes round down: with a group of
    // 12, -1 and -12 both give octave 4, and -13 gives 3.
    const int32_t octave = note < 0 ? (int32_t(note) + 1) / g + 4 : int32_t(note) / g + 5;
    text += std::to_string(octave);
  }
  return text;
}

// Keeps the fine-step count while clearing the fine table, so MakeGeometric can rebuild that table
// with the same count afterwards.
bool CTuningRTI::ResetToDefaults() {
  if (!MayEdit(TuningEdit::Ratios)) return true;
  ratioTable.assign(kDefaultTableSize, 1.0f);
  stepMin = kDefaultStepMin;
  groupSize = 0;
  groupRatio = 0.0f;
  fineRatioTable.clear();
  return false;
}

bool CTuningRTI::BuildGeometricTable(uint16_t size, TuningRatio ratio, TuningNoteRange range) {
  // Allows at most 32767 notes, the same limit as kMaxTableSize. These tests come before the reset
  // so that refused arguments do not destroy the present table.
  if (range.empty() || int32_t(range.last) - range.first > 32766) return true;
  if (size == 0) return true;  // no step size can be derived
  if (ResetToDefaults()) return true;
  stepMin = range.first;
  ChangeGroupSize(size);
  ChangeGroupRatio(ratio);
  // The groupSize-th root of the group ratio, so groupSize steps multiply up to it: 12 and 2.0
  // give about 1.0595 per note.
  const float step = std::pow(groupRatio, 1.0f / static_cast<float>(groupSize));
  ratioTable.assign(static_cast<size_t>(range.size()), 1.0f);
  // s^m by repeated multiplication, formed once for all notes: m and -m share the power.
  const int32_t widest = std::max(std::abs(int32_t(range.first)), std::abs(int32_t(range.last)));
  float power = 1.0f;
  // Counts from note 0, where the ratio is 1.0, even if the range excludes it. Each side is tested
  // separately because the range need not be symmetric: for -64 to 63, m = 64 fills only note -64.
  for (int32_t m = 0; m <= widest; m++) {
    if (m >= range.first && m <= range.last) ratioTable[static_cast<size_t>(m - range.first)] = power;
    if (m > 0 && -m >= range.first && -m <= range.last) ratioTable[static_cast<size_t>(-m - range.first)] = 1.0f / power;
    power *= step;
  }
  return false;
}

// Copies the group to groupStart and extends it both ways by the group ratio. For ratios 1 and
// 1.5, ratio 2, start 0 and range -2 to 3, the table becomes 0.5, 0.75, 1, 1.5, 2, 3.
bool CTuningRTI::BuildGroupGeometricTable(const std::vector<TuningRatio>& ratios, TuningRatio ratio,
                                          TuningNoteRange range, TuningNote groupStart) {
  if (ratios.empty() || !(ratio > 0.0f)) return true;
  // The group has to lie inside the table it is copied into.
  if (range.empty() || groupStart < range.first || groupStart > range.last) return true;
  if (int64_t(range.last) - groupStart < int64_t(ratios.size()) - 1) return true;
  stepMin = range.first;
  ChangeGroupSize(static_cast<uint16_t>(std::min<size_t>(ratios.size(), 0xFFFF)));
  ChangeGroupRatio(ratio);
  const int32_t g = groupSize;
  std::vector<TuningRatio> table(static_cast<size_t>(range.size()), 1.0f);
  const auto at = [&](int32_t note) -> TuningRatio& { return table[static_cast<size_t>(note - stepMin)]; };
  for (int32_t i = 0; i < g; i++) at(groupStart + i) = ratios[static_cast<size_t>(i)];
  // Runs downward because each note reads the one a group higher, which must already be filled;
  // the loop after it runs upward for the same reason.
  for (int32_t m = int32_t(groupStart) - 1; m >= stepMin; m--) at(m) = at(m + g) / groupRatio;
  for (int32_t m = int32_t(groupStart) + g; m <= range.last; m++) at(m) = at(m - g) * groupRatio;
  ratioTable = std::move(table);
  return false;
}

// Stores the count and prepares the fine table for the current type, so it has to run again
// whenever type, group or ratios change. When no table is built, FineStepRatio computes each value
// on demand.
void CTuningRTI::SetFineStepsPerStep(uint32_t count) {
  if (count == 0) {
    fineStepCount = 0;
    fineRatioTable.clear();
    return;
  }
  count = std::min<uint32_t>(count, kMaxFineSteps);
  fineStepCount = count;
  switch (type) {
    case TuningType::Geometric: {
      fineRatioTable.clear();
      if (count > 1000) break;
      const TuningNote a = ValidNoteRange().first;
      // The first two notes of the table stand for every pair, as all steps are equal.
      const double q = double(NoteRatio(WrapNote(int32_t(a) + 1))) / double(NoteRatio(a));
      const float s = static_cast<float>(std::pow(q, 1.0 / double(count + 1)));
      fineRatioTable.resize(count);
      float power = 1.0f;
      for (uint32_t i = 1; i <= count; i++) {
        power *= s;
        fineRatioTable[i - 1] = power;
      }
      break;
    }
    case TuningType::GroupGeometric: {
      fineRatioTable.clear();
      const int32_t g = groupSize;
      // Limits the table to 1000 entries without multiplying. A group of 12 with 15 fine steps
      // passes (1000 / 15 = 66) and takes 180 entries; with 100 fine steps it fails (10 < 12).
      if (g <= 0 || int32_t(1000 / count) < g) break;
      fineRatioTable.resize(static_cast<size_t>(g) * count);
      for (int32_t p = 0; p < g; p++) {
        // Positions are counted from note 0, matching GroupPosition, wherever the group was placed
        // when the table was built.
        const double q = double(NoteRatio(WrapNote(p + 1))) / double(NoteRatio(WrapNote(p)));
        const float s = static_cast<float>(std::pow(q, 1.0 / double(count + 1)));
        for (uint32_t i = 1; i <= count; i++) {
          fineRatioTable[static_cast<size_t>(p) * count + i - 1] = static_cast<float>(std::pow(double(s), double(i)));
        }
      }
      break;
    }
    case TuningType::General:
      fineRatioTable.clear();
      break;
    // A stored type outside the enum that FinishAfterReading accepted as a free table ends up here
    // and loses its fine steps.
    default:
      fineRatioTable.clear();
      fineStepCount = 0;
      break;
  }
}

TuningNote CTuningRTI::ChangeGroupSize(uint16_t size) {
  // Note numbers are signed, so a size with the top bit set would turn negative; 40000 becomes
  // 32767.
  groupSize = (size & 0x8000) ? TuningNote(0x7FFF) : static_cast<TuningNote>(size);
  return groupSize;
}

TuningRatio CTuningRTI::ChangeGroupRatio(TuningRatio ratio) {
  groupRatio = std::fabs(ratio);
  return groupRatio;
}

// Checks the raw stored fields and, for repeating tunings, rebuilds the full table from them. A
// negative group size comes from a stored value with the top bit set.
bool CTuningRTI::FinishAfterReading(uint16_t tableSize) {
  if (groupSize < 0) {
    groupSize = 0;
    return true;
  }
  if (ratioTable.size() > kMaxTableSize) return true;
  if (!IsGroupGeometricKind()) return false;  // a free table is used as read
  if (tableSize < 1 || tableSize > kMaxTableSize) return true;
  const int32_t last = int32_t(stepMin) + tableSize - 1;
  if (last > kMaxNote) return true;  // the range would not fit the note numbers
  const TuningNoteRange range{stepMin, static_cast<TuningNote>(last)};
  // The stored ratios are not used for equal steps; size, group ratio and range determine the
  // whole table.
  if (type == TuningType::Geometric) return MakeGeometric(static_cast<uint16_t>(groupSize), groupRatio, range);
  // The stored table is one group starting at the lowest note.
  const std::vector<TuningRatio> group = ratioTable;
  // The group size becomes the number of stored ratios, replacing the stored size. More ratios
  // than tableSize are refused by the fit test in MakeGroupGeometric.
  return MakeGroupGeometric(group, groupRatio, range, stepMin);
}

// ---------------------------------------------------------------- reading

namespace {

constexpr std::string_view kTuningContainerId = "CTB244RTI";
constexpr uint64_t kTuningContainerVersion = 0x05000004;
// The counts come from the stream, so these two limits bound the loop and the allocation whatever
// number is stored.
constexpr uint64_t kMaxStoredNames = 256;
constexpr uint64_t kMaxStoredRatios = 256;
constexpr int32_t kStepMinLimit = 300;

uint32_t ReadBytes(std::istream& stream, void* dst, std::uint32_t count) { return ReadEntryBytes(stream, dst, count); }

}  // namespace

std::unique_ptr<CTuningRTI> ReadTuning(std::istream& stream) {
  if (stream.fail()) return nullptr;
  auto tuning = std::make_unique<CTuningRTI>();
  CTuningRTI& t = *tuning;

  SerializationContainer container(stream);
  container.ReadSerializationContainer(kTuningContainerId, kTuningContainerVersion);

  // Raw values are read into plain integers of the stored width and converted to the signed and
  // enum fields only after the container has reported no failure.
  uint16_t storedMask = TuningEdit::All;
  uint16_t storedType = static_cast<uint16_t>(t.type);
  uint32_t storedFineSteps = 0;
  uint16_t storedStepMin = static_cast<uint16_t>(t.stepMin);
  uint16_t storedGroupSize = static_cast<uint16_t>(t.groupSize);
  float storedGroupRatio = t.groupRatio;
  uint16_t storedTableSize = 0;

  const auto text = [](std::istream& s, std::string& dst, uint32_t) { ReadEntryText(s, dst); };
  const auto u16 = [](std::istream& s, uint16_t& dst, uint32_t size) { ReadEntryInteger(s, dst, size); };
  const auto u32 = [](std::istream& s, uint32_t& dst, uint32_t size) { ReadEntryInteger(s, dst, size); };
  const auto f32 = [](std::istream& s, float& dst, uint32_t size) { ReadEntryInteger(s, dst, size); };

  container.ReadEntry(t.name, "0", text);
  container.ReadEntry(storedMask, "1", u16);
  container.ReadEntry(storedType, "2", u16);
  container.ReadEntry(t.noteNames, "3", [](std::istream& s, std::map<TuningNote, std::string>& names, uint32_t) {
    uint64_t count = 0;
    ReadAdaptiveInt64(s, count);
    count = std::min(count, kMaxStoredNames);
    for (uint64_t i = 0; i < count; i++) {
      uint8_t raw[3] = {};
      ReadBytes(s, raw, 3);
      // Each name starts with the note number, low byte first, and a length byte: FF FF 02 means
      // note -1 with a two-character name. A repeated note replaces the earlier name.
      const TuningNote note = static_cast<TuningNote>(static_cast<uint16_t>(raw[0] | (raw[1] << 8)));
      std::string nameText(raw[2], '\0');
      nameText.resize(ReadBytes(s, nameText.data(), raw[2]));
      names[note] = std::move(nameText);
    }
  });
  container.ReadEntry(storedFineSteps, "4", u32);
  container.ReadEntry(t.ratioTable, "RTI0", [](std::istream& s, std::vector<TuningRatio>& table, uint32_t) {
    uint64_t count = 0;
    ReadAdaptiveInt64(s, count);
    count = std::min(count, kMaxStoredRatios);
    table.assign(static_cast<size_t>(count), 0.0f);
    for (auto& ratio : table) ReadEntryInteger(s, ratio, 4);
  });
  container.ReadEntry(storedStepMin, "RTI1", u16);
  container.ReadEntry(storedGroupSize, "RTI2", u16);
  container.ReadEntry(storedGroupRatio, "RTI3", f32);
  container.ReadEntry(storedTableSize, "RTI4", u16);

  if (container.HasFailed()) return nullptr;
  t.type = static_cast<TuningType>(storedType);
  t.stepMin = static_cast<TuningNote>(storedStepMin);
  t.groupSize = static_cast<TuningNote>(storedGroupSize);
  t.groupRatio = storedGroupRatio;
  // Whatever follows the tuning starts where its container ends.
  stream.clear();
  // seekg does nothing on a stream in a failed state, so the state is cleared first. The seek
  // precedes the remaining checks so that a rejected tuning also leaves the stream at the
  // container's end.
  stream.seekg(static_cast<std::streamoff>(container.EndPosition()), std::ios::beg);
  if (t.stepMin < -kStepMinLimit || t.stepMin > kStepMinLimit) return nullptr;

  // The builders called by FinishAfterReading and the fine-step change need open edit bits. The
  // stored mask would block them, so it is set last.
  t.editMask = TuningEdit::All;
  if (t.FinishAfterReading(storedTableSize)) {
    // The report location is fixed text, the same in every build (not this file's path or line).
    qvl::log::DefaultLog(SourceLocation{"soundlib\\tuning", 416, "Quarvel::CTuningRTI::Deserialize"}, LogError, "tuning",
                         L"Processing loaded data for tuning \"" + DecodeBytes(Charset::ISO8859_1, t.name) + L"\" failed.");
    return nullptr;
  }
  t.fineStepCount = 0;
  // With an empty table the change is refused and the count stays 0.
  t.ChangeFineStepsPerStep(storedFineSteps);
  t.ChangeEditMask(storedMask);
  return tuning;
}

// ---------------------------------------------------------------- the built-in tuning

std::unique_ptr<CTuningRTI> MakeBuiltInTuning() {
  auto tuning = std::make_unique<CTuningRTI>();
  tuning->ChangeName("12TET [[fs15 1.17.02.49]]");
  // Covers 128 notes around note 0 with an octave ratio of 2.0, so note 12 has about twice the
  // ratio of note 0.
  tuning->MakeGeometric(12, 2.0f, {-64, 63});
  tuning->ChangeFineStepsPerStep(15);
  static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  // The keys 0 to 11 are group positions, so these twelve names serve all octaves; note 12 with
  // its octave reads "C-6".
  for (TuningNote i = 0; i < 12; i++) tuning->ChangeNoteName(i, names[i]);
  // Has to stay last: an empty mask refuses every guarded change above, including another change
  // of the mask.
  tuning->ChangeEditMask(TuningEdit::None);
  return tuning;
}

}  // namespace Quarvel
