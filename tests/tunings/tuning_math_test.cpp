// Ratio and fine-step arithmetic, table builders, note names and the guarded changes of tunings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "soundlib/model/tuning.h"
#include "soundlib/model/tuningcollection.h"

namespace {

using namespace Quarvel;

std::unique_ptr<CTuningRTI> BuiltIn() { return MakeBuiltInTuning(); }

// A tuning whose notes 0 ... ratios.size() - 1 have the given ratios (every other note of the
// default table keeps 1.0).
std::unique_ptr<CTuningRTI> FreeTable(const std::vector<float>& ratios, uint32_t fineSteps = 0) {
  auto t = std::make_unique<CTuningRTI>("free");
  // The changing methods return true when they refuse, so EXPECT_FALSE means the change was
  // accepted. ChangeFineStepsPerStep differs: it returns the count now in force. Notes start at 0
  // and the default table ends at 63, so at most 64 ratios fit.
  for (size_t i = 0; i < ratios.size(); i++) EXPECT_FALSE(t->ChangeRatio(static_cast<TuningNote>(i), ratios[i]));
  t->ChangeFineStepsPerStep(fineSteps);
  return t;
}

void ExpectRelativelyNear(double expected, double actual, double tolerance = 2e-6) {
  // Comparing the quotient with 1 makes the tolerance relative, so one bound suits small and large
  // ratios alike. The expected value must not be 0.
  EXPECT_NEAR(actual / expected, 1.0, tolerance) << "expected " << expected << ", got " << actual;
}

TEST(TuningRatios, BuiltInTuningIsTwelveEqualStepsWithFifteenFineSteps) {
  auto t = BuiltIn();
  EXPECT_EQ(t->Name(), "12TET [[fs15 1.17.02.49]]");
  EXPECT_EQ(t->Type(), TuningType::Geometric);
  // 15 fine steps lie between two notes and split the interval into 16 parts, so an offset of 16
  // is a whole note.
  EXPECT_EQ(t->FineStepsPerStep(), 15u);
  EXPECT_EQ(t->EditMask(), 0);
  EXPECT_EQ(t->ValidNoteRange().first, -64);
  EXPECT_EQ(t->ValidNoteRange().last, 63);
  EXPECT_EQ(t->GroupSizeOf(), 12);
  EXPECT_EQ(t->GroupRatioOf(), 2.0f);

  struct Case {
    TuningNote note;
    TuningSteps fine;
    // Fine offsets carry into notes. For note 5 with fine 17, 17 = 16 + 1 gives 5 + 1 + 1/16. For
    // note -3 with fine -33, -33 = -2 * 16 - 1 gives -3 - 2 - 1/16.
    double semitones;  // expected pitch above note 0
  };
  const Case cases[] = {
      {0, 0, 0.0},        {12, 0, 12.0},     {-12, 0, -12.0},        {7, 0, 7.0},          {-64, 0, -64.0},
      {63, 0, 63.0},      {0, 8, 0.5},       {0, -16, -1.0},         {5, -1, 4 + 15 / 16.0}, {5, 17, 6 + 1 / 16.0},
      {0, 15, 15 / 16.0}, {-3, -33, -5 - 1 / 16.0}, {10, 160, 20.0}, {1, -8, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " fine " << c.fine);
    ExpectRelativelyNear(std::pow(2.0, c.semitones / 12.0), t->NoteRatio(c.note, c.fine), 2e-5);
  }
  // Outside the table, and fine steps reaching beyond it, the ratio is 1.
  EXPECT_EQ(t->NoteRatio(64), 1.0f);
  EXPECT_EQ(t->NoteRatio(-65), 1.0f);
  // 63 plus 16 fine steps is note 64, just past the table; on the next line -64 minus one fine
  // step falls below note -64 in the same way.
  EXPECT_EQ(t->NoteRatio(63, 16), 1.0f);
  EXPECT_EQ(t->NoteRatio(-64, -1), 1.0f);
}

TEST(TuningRatios, FineStepsAgreeWithWholeNotes) {
  auto t = BuiltIn();
  // The loop visits -60 to 59, which keeps the neighbours compared below, from -61 to 61, inside
  // the table of -64 to 63. Outside it both sides would be 1 and the comparison would prove
  // nothing.
  for (TuningNote note = -60; note <= 60; note += 7) {
    EXPECT_EQ(t->NoteRatio(note, 0), t->NoteRatio(note));
    // Exact equality is intended: an offset of whole notes has to give the same value as the note
    // itself, with no rounding from a fine-step factor.
    EXPECT_EQ(t->NoteRatio(note, -16), t->NoteRatio(static_cast<TuningNote>(note - 1)));
    EXPECT_EQ(t->NoteRatio(note, 32), t->NoteRatio(static_cast<TuningNote>(note + 2)));
  }
  // Without fine steps a fine-step offset counts whole notes.
  auto plain = FreeTable({1.0f, 1.25f, 1.5f, 2.0f});
  // With no fine steps the divisor is 1, so offset 3 from note 0 is note 3 (2.0), and offset -2
  // from note 3 is note 1 (1.25).
  EXPECT_EQ(plain->NoteRatio(0, 3), 2.0f);
  EXPECT_EQ(plain->NoteRatio(3, -2), 1.25f);
  // Very large offsets end outside the table instead of overflowing.
  EXPECT_EQ(t->NoteRatio(0, std::numeric_limits<TuningSteps>::max()), 1.0f);
  EXPECT_EQ(t->NoteRatio(0, std::numeric_limits<TuningSteps>::min()), 1.0f);
}

TEST(TuningRatios, FreeTableFineStepsDivideTheIntervalGeometrically) {
  auto t = FreeTable({1.0f, 1.5f, 2.0f}, 3);
  EXPECT_EQ(t->Type(), TuningType::General);
  // A general tuning stores no fine table, since its intervals can all differ; the ratios checked
  // below come from the two neighbouring notes.
  EXPECT_TRUE(t->FineRatioTable().empty());
  // Three fine steps make four parts, so the first one above note 0 is 1.5 to the power 1/4, and
  // the fourth step is note 1 itself.
  ExpectRelativelyNear(std::pow(1.5, 0.25), t->NoteRatio(0, 1));
  ExpectRelativelyNear(std::pow(1.5, 0.75), t->NoteRatio(0, 3));
  EXPECT_FLOAT_EQ(t->NoteRatio(0, 4), 1.5f);
  ExpectRelativelyNear(1.5 * std::pow(2.0 / 1.5, 0.5), t->NoteRatio(1, 2));
  // One step below note 2 is the third step above note 1, so it divides the interval from 1.5 to
  // 2.0 and not the one above note 2.
  ExpectRelativelyNear(1.5 * std::pow(2.0 / 1.5, 0.75), t->NoteRatio(2, -1));
  // Fine-step indices are limited to the steps that exist.
  EXPECT_EQ(t->FineStepRatio(0, 0), t->FineStepRatio(0, 1));
  // The index is clamped to 1 ... 3 here; index 0 is treated as 1 and 99 as 3.
  EXPECT_EQ(t->FineStepRatio(0, 99), t->FineStepRatio(0, 3));
}

TEST(TuningRatios, ZeroRatiosKeepFineStepsFinite) {
  // The interval above a ratio of 0 has no size to divide; its fine steps stay neutral.
  auto t = FreeTable({0.0f, 1.0f}, 5);
  EXPECT_EQ(t->FineStepRatio(0, 2), 1.0f);
  // The neutral factor 1 leaves the note's own ratio in place: 0 * 1 = 0, not infinity or a NaN.
  EXPECT_EQ(t->NoteRatio(0, 2), 0.0f);
}

TEST(TuningBuilders, GroupGeometricTablesRepeatTheGroup) {
  struct Case {
    TuningNote groupStart;
    std::vector<float> table;
  };
  const Case cases[] = {
      {0, {1, 1.25f, 1.5f, 2, 2.5f, 3, 4, 5, 6}},
      {3, {0.5f, 0.625f, 0.75f, 1, 1.25f, 1.5f, 2, 2.5f, 3}},
      {6, {0.25f, 0.3125f, 0.375f, 0.5f, 0.625f, 0.75f, 1, 1.25f, 1.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groupStart);
    CTuningRTI t;
    // The start note receives the first ratio, and the groups continue in both directions. With
    // start 3, notes 0 to 2 are one group lower: 1 / 2, 1.25 / 2 and 1.5 / 2, that is 0.5, 0.625
    // and 0.75.
    ASSERT_FALSE(t.MakeGroupGeometric({1.0f, 1.25f, 1.5f}, 2.0f, {0, 8}, c.groupStart));
    EXPECT_EQ(t.Type(), TuningType::GroupGeometric);
    // Exact comparison of floats works because these ratios and their halves and doubles are all
    // exact in binary.
    EXPECT_EQ(t.RatioTable(), c.table);
    EXPECT_EQ(t.GroupSizeOf(), 3);
    EXPECT_EQ(t.ValidNoteRange().first, 0);
    EXPECT_EQ(t.ValidNoteRange().last, 8);
  }
}

TEST(TuningBuilders, RefusedBuildsLeaveTheTableAlone) {
  struct Case {
    const char* what;
    std::vector<float> ratios;
    float groupRatio;
    TuningNoteRange range;
    TuningNote groupStart;
  };
  // Each row breaks one precondition. In "group does not fit", three ratios starting at note 7
  // would need notes 7 to 9, but the range ends at 8.
  const Case groupCases[] = {
      {"no ratios", {}, 2.0f, {0, 8}, 0},
      {"ratio 0", {1.0f}, 0.0f, {0, 8}, 0},
      {"negative group ratio", {1.0f}, -2.0f, {0, 8}, 0},
      {"negative ratio", {1.0f, -1.5f}, 2.0f, {0, 8}, 0},
      {"start below the range", {1.0f}, 2.0f, {0, 8}, -1},
      {"start above the range", {1.0f}, 2.0f, {0, 8}, 9},
      {"group does not fit", {1.0f, 1.2f, 1.4f}, 2.0f, {0, 8}, 7},
      {"empty range", {1.0f}, 2.0f, {5, 4}, 5},
  };
  for (const Case& c : groupCases) {
    SCOPED_TRACE(c.what);
    CTuningRTI t;
    const std::vector<float> before = t.RatioTable();
    EXPECT_TRUE(t.MakeGroupGeometric(c.ratios, c.groupRatio, c.range, c.groupStart));
    EXPECT_EQ(t.RatioTable(), before);
    // The type is checked as well as the table, so a refused build cannot leave the tuning half
    // converted.
    EXPECT_EQ(t.Type(), TuningType::General);
  }

  struct GeoCase {
    const char* what;
    uint16_t groupSize;
    float groupRatio;
    TuningNoteRange range;
  };
  // The limit is on the number of notes, both ends included: -16384 ... 16383 holds 32768, one
  // more than the widest table accepted below.
  const GeoCase geoCases[] = {
      {"group size 0", 0, 2.0f, {0, 10}},
      {"ratio 0", 12, 0.0f, {0, 10}},
      {"negative ratio", 12, -2.0f, {0, 10}},
      {"not a number", 12, std::numeric_limits<float>::quiet_NaN(), {0, 10}},
      {"32768 notes", 12, 2.0f, {-16384, 16383}},
      {"empty range", 12, 2.0f, {3, 2}},
  };
  for (const GeoCase& c : geoCases) {
    SCOPED_TRACE(c.what);
    // The 1.1 makes this table differ from a default one, so a build that failed after resetting
    // the table would be noticed.
    auto t = FreeTable({1.0f, 1.1f});
    const std::vector<float> before = t->RatioTable();
    EXPECT_TRUE(t->MakeGeometric(c.groupSize, c.groupRatio, c.range));
    EXPECT_EQ(t->RatioTable(), before);
  }
  // The widest range that is allowed is built.
  CTuningRTI wide;
  EXPECT_FALSE(wide.MakeGeometric(12, 2.0f, {-16384, 16382}));
  EXPECT_EQ(wide.RatioTableLength(), 32767u);
}

TEST(TuningBuilders, GeometricTablesOfOtherGroups) {
  CTuningRTI t;
  // Five steps span a ratio of 3, so one step is 3 to the power 1/5, counted from note 0. The
  // range -10 ... 10 includes note 0 and so has 21 entries.
  ASSERT_FALSE(t.MakeGeometric(5, 3.0f, {-10, 10}));
  EXPECT_EQ(t.RatioTableLength(), 21u);
  for (TuningNote n = -10; n <= 10; n++) ExpectRelativelyNear(std::pow(3.0, n / 5.0), t.NoteRatio(n), 1e-5);
  // An existing fine-step count is rebuilt for the new ratios.
  t.ChangeFineStepsPerStep(3);
  ASSERT_FALSE(t.MakeGeometric(2, 2.0f, {0, 4}));
  EXPECT_EQ(t.FineStepsPerStep(), 3u);
  // A step is now 2 to the power 1/2, and three fine steps cut it into four parts, giving 2 to the
  // power 0.5 / 4. A stale fine table would still hold parts of the old step.
  ExpectRelativelyNear(std::pow(2.0, 0.5 / 4.0), t.NoteRatio(0, 1));
}

TEST(TuningFineSteps, TablesByKind) {
  // Equal steps: one table for every note.
  CTuningRTI geometric;
  ASSERT_FALSE(geometric.MakeGeometric(12, 2.0f, {-64, 63}));
  EXPECT_EQ(geometric.ChangeFineStepsPerStep(15), 15u);
  ASSERT_EQ(geometric.FineRatioTable().size(), 15u);
  // Twelve notes of 16 parts make 192 parts per octave. Entry 0 is fine step 1, not the note
  // itself, so entry 14 is fine step 15.
  ExpectRelativelyNear(std::pow(2.0, 1.0 / 192), geometric.FineRatioTable()[0]);
  ExpectRelativelyNear(std::pow(2.0, 15.0 / 192), geometric.FineRatioTable()[14], 1e-5);

  // Many fine steps: no table, the ratios follow the general rule.
  EXPECT_EQ(geometric.ChangeFineStepsPerStep(2000), 2000u);
  EXPECT_TRUE(geometric.FineRatioTable().empty());
  // 2000 fine steps make 2001 parts, so step 1000 lies at 1000 / 2001 of a semitone.
  ExpectRelativelyNear(std::pow(2.0, 1000.0 / 2001 / 12), geometric.NoteRatio(0, 1000), 1e-5);
  // The return value is the count actually set, which is how the cap becomes visible to the
  // caller.
  EXPECT_EQ(geometric.ChangeFineStepsPerStep(100000), CTuningBase::kMaxFineSteps);
  EXPECT_EQ(geometric.ChangeFineStepsPerStep(0), 0u);

  // Repeating groups: one table per group position.
  CTuningRTI group;
  ASSERT_FALSE(group.MakeGroupGeometric({1.0f, 1.5f}, 2.0f, {0, 7}, 0));
  EXPECT_EQ(group.ChangeFineStepsPerStep(3), 3u);
  // Two group positions times three fine steps give six entries. Position 0 divides the interval
  // 1.5 and position 1 the interval 2 / 1.5.
  ASSERT_EQ(group.FineRatioTable().size(), 6u);
  ExpectRelativelyNear(std::pow(1.5, 0.25), group.NoteRatio(0, 1));
  ExpectRelativelyNear(1.5 * std::pow(2.0 / 1.5, 0.5), group.NoteRatio(1, 2));
  // Note 3 is position 1 of the second group, so its own ratio is 1.5 * 2 = 3, while its fine step
  // uses the same row as note 1.
  ExpectRelativelyNear(3.0 * std::pow(2.0 / 1.5, 0.75), group.NoteRatio(3, 3));
  // Too many positions times steps: no table.
  EXPECT_EQ(group.ChangeFineStepsPerStep(600), 600u);
  EXPECT_TRUE(group.FineRatioTable().empty());

  // Unknown kinds have no fine steps.
  CTuningRTI unknown;
  unknown.ChangeType(static_cast<TuningType>(2));
  EXPECT_EQ(unknown.ChangeFineStepsPerStep(4), 0u);
}

TEST(TuningFineSteps, TableOfAnotherLayoutIsNotReadPastItsEnd) {
  // An equal-step table keeps its single-row fine table when the type is changed afterwards.
  CTuningRTI t;
  ASSERT_FALSE(t.MakeGeometric(12, 2.0f, {-24, 24}));
  t.ChangeFineStepsPerStep(4);
  // A group layout has one row per position, so note 1 would start reading at entry 4, just behind
  // the four entries stored here. The type change therefore must not lead to lookups by the new
  // layout.
  ASSERT_FALSE(t.ChangeType(TuningType::GroupGeometric));
  // The last note is left out because each pass compares with the note above, and beyond 24 the
  // ratio falls back to 1.
  for (TuningNote n = -24; n < 24; n++) {
    const float r = t.NoteRatio(n, 3);
    EXPECT_GT(r, t.NoteRatio(n));
    EXPECT_LT(r, t.NoteRatio(static_cast<TuningNote>(n + 1)));
  }
}

TEST(TuningDistances, StepsBetweenNotes) {
  auto t = BuiltIn();
  // Distances count fine steps: two notes of 16 parts are 32. Starting 5 steps above note 61
  // leaves 32 - 5 = 27.
  EXPECT_EQ(t->NoteDistanceBetween(61, 63), 32);
  EXPECT_EQ(t->NoteDistanceBetween(63, 61), -32);
  EXPECT_EQ(t->StepDistanceBetween(61, 5, 63, 0), 27);
  EXPECT_EQ(t->StepDistanceBetween(61, -3, 61, 4), 7);
  // Without fine steps a note counts as one step, so ten notes are a distance of 10.
  EXPECT_EQ(FreeTable({1.0f})->NoteDistanceBetween(0, 10), 10);
  // Distances beyond 32 bits saturate.
  EXPECT_EQ(t->StepDistanceBetween(0, std::numeric_limits<TuningSteps>::min(), 10, std::numeric_limits<TuningSteps>::max()),
            std::numeric_limits<int32_t>::max());
}

TEST(TuningNames, NoteNamesOfGroupsAndPlainTables) {
  auto t = BuiltIn();
  struct Case {
    TuningNote note;
    bool octave;
    const char* text;
  };
  const Case cases[] = {
      {0, true, "C-5"},    {-1, true, "B-4"},  {-60, true, "C-0"},  {59, true, "B-9"},
      {-12, true, "C-4"},  {-13, true, "B-3"}, {13, true, "C#6"},   {-61, true, "B--1"},
      {3, false, "D#"},    {-64, true, "G#-1"},
  };
  // The octave is the note divided by 12, rounded down, plus 5. For -13 that is -2 + 5 = 3 with
  // position 11, hence "B-3". For -61 it is -6 + 5 = -1, and the name "B-" followed by "-1" gives
  // "B--1".
  for (const Case& c : cases) EXPECT_EQ(t->NoteNameText(c.note, c.octave), c.text) << c.note;

  // Group positions without a name are lettered.
  CTuningRTI group;
  ASSERT_FALSE(group.MakeGroupGeometric({1.0f, 1.2f, 1.4f}, 2.0f, {-9, 9}, 0));
  // A name belongs to a position in the group, not to one note, so note 4 (position 1 of the next
  // group) is also called "Mi" below.
  ASSERT_FALSE(group.ChangeNoteName(1, "Mi"));
  EXPECT_EQ(group.NoteNameText(0, true), "A:5");
  EXPECT_EQ(group.NoteNameText(4, true), "Mi6");
  EXPECT_EQ(group.NoteNameText(-1, true), "C:4");
  // Positions of negative notes count upwards too: -4 = -2 * 3 + 2 is position 2, lettered C.
  EXPECT_EQ(group.NoteNameText(-4, false), "C:");
  // Names are stored as 8-bit text and come out as UTF-8.
  ASSERT_FALSE(group.ChangeNoteName(2, "R\xE9"));
  EXPECT_EQ(group.NoteNameText(2, false), "R\xC3\xA9");

  // Without a group, notes are named by their own entry or their number.
  auto plain = FreeTable({1.0f, 1.1f});
  ASSERT_FALSE(plain->ChangeNoteName(1, "one"));
  EXPECT_EQ(plain->NoteNameText(1, true), "one");
  EXPECT_EQ(plain->NoteNameText(-7, true), "-7");
}

TEST(TuningDescriptions, TypeTexts) {
  CTuningRTI t;
  EXPECT_STREQ(t.TypeDescriptionText(), "No ratio restrictions");
  t.ChangeType(TuningType::GroupGeometric);
  EXPECT_STREQ(t.TypeDescriptionText(), "Ratio of ratios with distance of 'groupsize' is constant.");
  t.ChangeType(TuningType::Geometric);
  EXPECT_STREQ(t.TypeDescriptionText(), "Ratio of successive ratios is constant.");
  t.ChangeType(static_cast<TuningType>(7));
  EXPECT_STREQ(t.TypeDescriptionText(), "Unknown");
}

TEST(TuningEditMask, EachChangeNeedsItsBit) {
  auto restricted = [](uint16_t mask) {
    auto t = std::make_unique<CTuningRTI>("t");
    // The mask is set on a fresh tuning with the other bits left on, so a refusal in the blocks
    // below comes from the one bit taken away.
    EXPECT_FALSE(t->ChangeEditMask(mask));
    return t;
  };
  const uint16_t all = TuningEdit::All;
  {
    auto t = restricted(all & ~TuningEdit::Name);
    EXPECT_TRUE(t->ChangeName("x"));
    EXPECT_EQ(t->Name(), "t");
  }
  {
    auto t = restricted(all & ~TuningEdit::NoteNames);
    EXPECT_TRUE(t->ChangeNoteName(0, "x"));
    EXPECT_TRUE(t->NoteNames().empty());
  }
  {
    auto t = restricted(all & ~TuningEdit::Type);
    EXPECT_TRUE(t->ChangeType(TuningType::Geometric));
    // A build sets ratios and type together, so it needs permission for both; allowing the ratios
    // alone is not enough.
    EXPECT_TRUE(t->MakeGeometric(12, 2.0f, {0, 11}));  // would change the type
    EXPECT_EQ(t->Type(), TuningType::General);
  }
  {
    auto t = restricted(all & ~TuningEdit::FineSteps);
    // Refusal shows here as the unchanged count, 0 for a fresh tuning and 15 for the built-in one
    // further down.
    EXPECT_EQ(t->ChangeFineStepsPerStep(7), 0u);
  }
  {
    auto t = restricted(all & ~TuningEdit::Ratios);
    EXPECT_TRUE(t->ChangeRatio(0, 2.0f));
    EXPECT_TRUE(t->ScaleAllRatios(2.0f));
    EXPECT_TRUE(t->MakeGroupGeometric({1.0f}, 2.0f, {0, 3}, 0));
    EXPECT_EQ(t->NoteRatio(0), 1.0f);
  }
  {
    auto t = restricted(TuningEdit::Ratios);  // the mask bit itself is given up
    // Giving up the mask bit is final: with it gone, the mask can no longer be widened again.
    EXPECT_TRUE(t->ChangeEditMask(all));
    EXPECT_EQ(t->EditMask(), TuningEdit::Ratios);
  }
  // The built-in tuning is read-only.
  auto builtIn = BuiltIn();
  EXPECT_TRUE(builtIn->ChangeRatio(0, 3.0f));
  EXPECT_TRUE(builtIn->ChangeName("mine"));
  EXPECT_EQ(builtIn->ChangeFineStepsPerStep(3), 15u);
  EXPECT_TRUE(builtIn->ChangeEditMask(all));
}

TEST(TuningEditing, RatiosAndScaling) {
  CTuningRTI t;
  EXPECT_FALSE(t.ChangeRatio(-64, -1.5f));
  EXPECT_EQ(t.NoteRatio(-64), 1.5f);  // stored without its sign
  // The default table covers -64 ... 63. A note outside it is refused, and the table does not grow
  // to hold it.
  EXPECT_TRUE(t.ChangeRatio(64, 2.0f));
  EXPECT_FALSE(t.ScaleAllRatios(2.0f));
  EXPECT_EQ(t.NoteRatio(-64), 3.0f);
  // Scaling reaches the entries never set by hand: the default 1.0 becomes 2.0, just as 1.5 became
  // 3.0. Factors of 0 and below are refused.
  EXPECT_EQ(t.NoteRatio(63), 2.0f);
  EXPECT_TRUE(t.ScaleAllRatios(0.0f));
  EXPECT_TRUE(t.ScaleAllRatios(-1.0f));
  // Changing to the general type drops the group.
  ASSERT_FALSE(t.MakeGeometric(12, 2.0f, {0, 23}));
  ASSERT_FALSE(t.ChangeType(TuningType::General));
  EXPECT_EQ(t.GroupSizeOf(), 0);
  EXPECT_EQ(t.GroupRatioOf(), 0.0f);
  // With the group gone there is no position or octave to name, so the note falls back to its
  // number.
  EXPECT_EQ(t.NoteNameText(13, true), "13");
}

TEST(TuningCollections, AddingNeedsTheBitAndRoom) {
  TuningCollection c("mine");
  // 255 tunings is the limit; the next append is refused and the collection keeps its size.
  for (int i = 0; i < 255; i++) ASSERT_FALSE(AppendTuning(c, std::make_unique<CTuningRTI>()));
  EXPECT_TRUE(AppendTuning(c, std::make_unique<CTuningRTI>()));
  EXPECT_EQ(c.size(), 255u);

  TuningCollection locked("locked");
  // 0xFFFE clears only the lowest bit, the one that adding needs.
  locked.SetEditMask(0xFFFE);
  EXPECT_TRUE(AppendTuning(locked, std::make_unique<CTuningRTI>()));
  EXPECT_TRUE(locked.empty());

  TuningCollection named(std::string(300, 'n'));
  // A longer name is cut to 256 characters instead of being rejected.
  EXPECT_EQ(named.Name().size(), 256u);

  const TuningCollection builtIn = MakeBuiltInTuningCollection();
  EXPECT_EQ(builtIn.Name(), "Built-in tunings");
  ASSERT_EQ(builtIn.size(), 1u);
  EXPECT_EQ(builtIn.GetTuning(0)->Name(), "12TET [[fs15 1.17.02.49]]");
  // An index past the end gives a null pointer, so callers have to check the result before using
  // it.
  EXPECT_EQ(builtIn.GetTuning(1), nullptr);
}

}  // namespace
