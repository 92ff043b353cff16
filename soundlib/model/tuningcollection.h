// Tuning collections: a named, ordered list of owned tunings. Every song owns two, its own
// (filled from qvlm files) and the built-in one; instruments only point into them.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/model/tuning.h"

namespace Quarvel {

class TuningCollection {
 public:
  static constexpr size_t kMaxTunings = 255;
  static constexpr size_t kMaxNameLength = 256;
  static constexpr uint16_t kEditAddTunings = 0x0001;

  explicit TuningCollection(std::string name = {}) { SetName(std::move(name)); }

  const std::string& Name() const { return name_; }
  void SetName(std::string name);  // longer names are cut to kMaxNameLength
  uint16_t EditMask() const { return editMask_; }
  void SetEditMask(uint16_t mask) { editMask_ = mask; }

  size_t size() const { return tunings_.size(); }
  bool empty() const { return tunings_.empty(); }
  CTuningRTI* GetTuning(size_t i) { return i < tunings_.size() ? tunings_[i].get() : nullptr; }
  const CTuningRTI* GetTuning(size_t i) const { return i < tunings_.size() ? tunings_[i].get() : nullptr; }
  // First tuning of this exact name (8-bit text as stored), or null.
  CTuningRTI* FindTuning(std::string_view tuningName);

  // Takes the tuning without asking the edit mask; false (and the tuning is dropped) when full.
  bool Add(std::unique_ptr<CTuningRTI> tuning);

 private:
  std::string name_;
  uint16_t editMask_ = 0xFFFF;
  std::vector<std::unique_ptr<CTuningRTI>> tunings_;
};

// Adds a tuning; true (FAILED, the tuning is dropped) unless the collection permits adding and
// holds fewer than 255 tunings.
bool AppendTuning(TuningCollection& collection, std::unique_ptr<CTuningRTI> tuning);

// Reads a collection stored at the stream's position, in the old "HSCT" layout or in a "TC"
// container, into `collection` (its name and edit mask are replaced). Returns true when it
// FAILED; tunings read before a failure stay in the collection. On success the stream is left
// where the stored collection ends.
bool ReadTuningCollection(std::istream& stream, TuningCollection& collection);

// "Built-in tunings", holding the built-in tuning only.
TuningCollection MakeBuiltInTuningCollection();

}  // namespace Quarvel
