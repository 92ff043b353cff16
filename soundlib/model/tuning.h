// Tunings: a map from a note number (and a number of fine steps between notes) to a frequency
// ratio relative to note 0. qvlm instruments that name a tuning play at c5Speed times that ratio
// instead of taking their pitch from periods.
//
// Conventions of this interface: operations that can be refused (a missing edit-mask bit, an
// argument out of range, damaged stored data) return true when they FAIL and false when they
// succeed, and leave the tuning unchanged unless their description says otherwise. Names are
// 8-bit texts as stored in files (ISO-8859-1); NoteNameText gives UTF-8.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quarvel {

// Kind of ratio table. Stored files may hold any value; a value with bit 0 set counts as a
// repeating-group table wherever the kind matters.
enum class TuningType : uint16_t {
  General = 0,         // free table of ratios
  GroupGeometric = 1,  // a group of ratios repeated, each repetition scaled by the group ratio
  Geometric = 3,       // equal steps
};

// Bits of the edit mask: which changes a tuning permits.
namespace TuningEdit {
inline constexpr uint16_t Ratios = 0x0001;  // ratios, the table builders, the reset to defaults
inline constexpr uint16_t NoteNames = 0x0002;
inline constexpr uint16_t Type = 0x0004;
inline constexpr uint16_t Name = 0x0008;
inline constexpr uint16_t FineSteps = 0x0010;
inline constexpr uint16_t EditMask = 0x8000;
inline constexpr uint16_t All = 0xFFFF;
inline constexpr uint16_t None = 0x0000;
}  // namespace TuningEdit

using TuningNote = int16_t;    // note number of a tuning; 0 is the note a sample's c5Speed names
using TuningSteps = int32_t;   // fine steps
using TuningRatio = float;

class CTuningRTI;

struct TuningNoteRange {
  TuningNote first = 0;
  TuningNote last = 0;
  bool empty() const { return last < first; }
  int32_t size() const { return empty() ? 0 : int32_t(last) - int32_t(first) + 1; }
};

class CTuningBase {
 public:
  static constexpr uint32_t kMaxFineSteps = 0x7FFF;

  explicit CTuningBase(std::string name) : name(std::move(name)) {}
  CTuningBase(const CTuningBase&) = default;
  CTuningBase& operator=(const CTuningBase&) = default;

  // ---- arithmetic
  virtual TuningRatio NoteRatio(TuningNote note, TuningSteps fineSteps) const { return NoteRatio(note); }
  virtual TuningRatio NoteRatio(TuningNote note) const { (void)note; return 0.0f; }
  virtual uint32_t FineStepsPerStep() const { return fineStepCount; }
  virtual int32_t StepDistanceBetween(TuningNote fromNote, TuningSteps fromSteps, TuningNote toNote,
                                      TuningSteps toSteps) const;
  virtual int32_t NoteDistanceBetween(TuningNote fromNote, TuningNote toNote) const;
  // Multiplies every ratio of the validity range; needs a positive factor and the ratio bit.
  virtual bool ScaleAllRatios(float factor);
  virtual TuningNote GroupSizeOf() const { return 0; }
  virtual TuningRatio GroupRatioOf() const { return 0.0f; }
  virtual TuningNoteRange ValidNoteRange() const { return {0, 0}; }
  const char* TypeDescriptionText() const;
  virtual ~CTuningBase() = default;
  virtual bool ChangeRatio(TuningNote note, TuningRatio ratio);
  virtual std::string NoteNameText(TuningNote note, bool addOctave) const;
  virtual bool BuildGroupGeometricTable(const std::vector<TuningRatio>& ratios, TuningRatio groupRatio,
                                        TuningNoteRange range, TuningNote groupStart);
  virtual bool BuildGeometricTable(uint16_t groupSize, TuningRatio groupRatio, TuningNoteRange range);
  void ValidNoteRange(TuningNoteRange& out) const { out = ValidNoteRange(); }
  virtual void SetFineStepsPerStep(uint32_t count) { (void)count; }
  virtual TuningNote ChangeGroupSize(uint16_t size) { (void)size; return 0; }
  virtual TuningRatio ChangeGroupRatio(TuningRatio ratio) { (void)ratio; return 0.0f; }
  virtual uint32_t RatioValueSize() const = 0;
  // Completes a tuning whose stored fields have just been read; `tableSize` is the stored size.
  virtual bool FinishAfterReading(uint16_t tableSize) = 0;

  // ---- guarded changes (true = refused)
  // Builders of whole tables; they also set the type and rebuild the fine steps.
  bool MakeGeometric(uint16_t groupSize, TuningRatio groupRatio, TuningNoteRange range);
  bool MakeGroupGeometric(const std::vector<TuningRatio>& ratios, TuningRatio groupRatio, TuningNoteRange range,
                          TuningNote groupStart);
  // Returns the fine-step count in force afterwards.
  uint32_t ChangeFineStepsPerStep(uint32_t count);
  bool ChangeType(TuningType newType);
  bool ChangeEditMask(uint16_t mask);
  bool ChangeNoteName(TuningNote note, std::string text);
  bool ChangeName(std::string text);

  // ---- fields
  const std::string& Name() const { return name; }
  uint16_t EditMask() const { return editMask; }
  TuningType Type() const { return type; }
  bool IsGroupGeometricKind() const { return (static_cast<uint16_t>(type) & 1) != 0; }
  const std::map<TuningNote, std::string>& NoteNames() const { return noteNames; }
  bool MayEdit(uint16_t bits) const { return (editMask & bits) == bits; }

 protected:
  std::string name;
  uint16_t editMask = TuningEdit::All;
  TuningType type = TuningType::General;
  std::map<TuningNote, std::string> noteNames;
  uint32_t fineStepCount = 0;

  friend std::unique_ptr<CTuningRTI> ReadTuning(std::istream& stream);
};

// The ratio-table tuning, the only concrete kind.
class CTuningRTI final : public CTuningBase {
 public:
  static constexpr TuningNote kDefaultStepMin = -64;
  static constexpr uint32_t kDefaultTableSize = 128;
  static constexpr uint32_t kMaxTableSize = 0x7FFF;

  CTuningRTI();
  explicit CTuningRTI(std::string name);

  TuningRatio NoteRatio(TuningNote note, TuningSteps fineSteps) const override;
  TuningRatio NoteRatio(TuningNote note) const override;
  int32_t StepDistanceBetween(TuningNote fromNote, TuningSteps fromSteps, TuningNote toNote,
                              TuningSteps toSteps) const override;
  int32_t NoteDistanceBetween(TuningNote fromNote, TuningNote toNote) const override;
  TuningNote GroupSizeOf() const override { return groupSize; }
  TuningRatio GroupRatioOf() const override { return groupRatio; }
  TuningNoteRange ValidNoteRange() const override;
  using CTuningBase::ValidNoteRange;
  bool ChangeRatio(TuningNote note, TuningRatio ratio) override;
  std::string NoteNameText(TuningNote note, bool addOctave) const override;
  bool BuildGroupGeometricTable(const std::vector<TuningRatio>& ratios, TuningRatio groupRatio, TuningNoteRange range,
                                TuningNote groupStart) override;
  bool BuildGeometricTable(uint16_t groupSize, TuningRatio groupRatio, TuningNoteRange range) override;
  void SetFineStepsPerStep(uint32_t count) override;
  TuningNote ChangeGroupSize(uint16_t size) override;
  TuningRatio ChangeGroupRatio(TuningRatio ratio) override;
  uint32_t RatioValueSize() const override { return sizeof(TuningRatio); }
  bool FinishAfterReading(uint16_t tableSize) override;
  uint32_t RatioTableLength() const { return static_cast<uint32_t>(ratioTable.size()); }
  TuningNote LowestStep() const { return stepMin; }
  // Ratio of fine step `fineIndex` (1 ... fine-step count) above `note`.
  TuningRatio FineStepRatio(TuningNote note, uint32_t fineIndex) const;

  const std::vector<TuningRatio>& RatioTable() const { return ratioTable; }
  const std::vector<TuningRatio>& FineRatioTable() const { return fineRatioTable; }

 private:
  // Back to a table of 128 ratios of 1.0 from note -64 (needs the ratio bit); true = refused.
  bool ResetToDefaults();
  // Position of a note within its group (0 outside repeating-group tunings).
  int32_t GroupPosition(int32_t note) const;

  std::vector<TuningRatio> ratioTable;
  std::vector<TuningRatio> fineRatioTable;
  TuningNote stepMin = kDefaultStepMin;
  TuningNote groupSize = 0;
  TuningRatio groupRatio = 0.0f;

  friend std::unique_ptr<CTuningRTI> ReadTuning(std::istream& stream);
};

// Reads one tuning stored in a "CTB244RTI" container at the stream's position and leaves the
// stream at the container's end. Nothing when the stream is already in an error state or the
// stored data is unusable (damaged data is also reported through the default log).
std::unique_ptr<CTuningRTI> ReadTuning(std::istream& stream);

// The tuning every song has built in: twelve equal steps per octave, 15 fine steps between
// notes, note names C- ... B-, read-only.
std::unique_ptr<CTuningRTI> MakeBuiltInTuning();

}  // namespace Quarvel
