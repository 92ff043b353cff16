// Tunings and tuning collections stored in files: what is read, what is refused, and how
// damaged data is survived.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "soundlib/model/tuning.h"
#include "soundlib/model/tuningcollection.h"
#include "support/MemoryStream.h"
#include "tunings/tuning_writer.hpp"

namespace {

using namespace Quarvel;
using tuning_test::ContainerCollection;
using tuning_test::OldCollection;
using tuning_test::StoredTuning;

// Turns a byte string into a stream and hands it to ReadTuning; a null result means the data was
// refused, which is what the refusal tests compare against.
std::unique_ptr<CTuningRTI> Read(const std::string& bytes) {
  qvl::MemoryInputStream stream(bytes.data(), bytes.size());
  return ReadTuning(stream);
}

// Reads with the default log captured; the log text is returned through `log`.
std::unique_ptr<CTuningRTI> ReadLogged(const std::string& bytes, std::string& log) {
  // GoogleTest allows one stderr capture at a time, so this helper cannot be called while another
  // capture is open. The damaged-data tests hold a capture open themselves and therefore use Read.
  testing::internal::CaptureStderr();
  auto t = Read(bytes);
  log = testing::internal::GetCapturedStderr();
  return t;
}

// A complete description of an equal-step table without stored ratios. 39 entries starting at step
// -19 end at -19 + 39 - 1 = 19, one group of 19 steps on each side of note 0. Several tests
// recognise this tuning by its table length of 39.
StoredTuning EqualSteps() {
  return StoredTuning{.name = "19 steps", .type = 3, .fineSteps = 3, .stepMin = -19, .groupSize = 19,
                      .groupRatio = 2.0f, .tableSize = 39};
}

TEST(ReadTuning, FreeTableWithNamesAndFineSteps) {
  const std::string bytes = StoredTuning{.name = "just",
                                         .editMask = 0x00FF,
                                         .type = 0,
                                         .noteNames = {{{0, "Do"}, {2, "Mi"}, {-1, "Ti"}, {2, "Me"}}},
                                         .fineSteps = 4,
                                         .ratios = {{1.0f, 1.125f, 1.25f, 4.0f / 3, 1.5f}},
                                         .stepMin = 0}
                                .build();
  auto t = Read(bytes);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name(), "just");
  EXPECT_EQ(t->Type(), TuningType::General);
  EXPECT_EQ(t->EditMask(), 0x00FF);
  EXPECT_EQ(t->FineStepsPerStep(), 4u);
  EXPECT_EQ(t->ValidNoteRange().first, 0);
  // Five ratios starting at step 0 cover notes 0 to 4; no table size is stored, so the range
  // follows from the number of ratios.
  EXPECT_EQ(t->ValidNoteRange().last, 4);
  EXPECT_EQ(t->NoteRatio(3), 4.0f / 3);
  // Note 5 is just past the table, and a note without an entry has the ratio 1.
  EXPECT_EQ(t->NoteRatio(5), 1.0f);
  // Four fine steps lie between two notes, so the fifth reaches the next note: note 1 plus 5 fine
  // steps is note 2, with ratio 1.25.
  EXPECT_NEAR(t->NoteRatio(1, 5), 1.25f, 1e-6);
  EXPECT_EQ(t->NoteNameText(2, false), "Me");  // a repeated note replaces the earlier name
  EXPECT_EQ(t->NoteNameText(-1, false), "Ti");
  // A note without a stored name is shown as its number.
  EXPECT_EQ(t->NoteNameText(1, false), "1");
}

TEST(ReadTuning, AbsentEntriesKeepTheDefaults) {
  // An empty StoredTuning writes a container with a version but no entries, so each value below is
  // a default of the reader.
  auto t = Read(StoredTuning{}.build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name(), "Unnamed");
  EXPECT_EQ(t->EditMask(), 0xFFFF);
  EXPECT_EQ(t->Type(), TuningType::General);
  EXPECT_EQ(t->FineStepsPerStep(), 0u);
  EXPECT_EQ(t->RatioTableLength(), 128u);
  EXPECT_EQ(t->LowestStep(), -64);
  EXPECT_EQ(t->NoteRatio(10), 1.0f);
}

TEST(ReadTuning, EqualStepTableIsBuiltFromItsDescription) {
  auto t = Read(EqualSteps().build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Type(), TuningType::Geometric);
  EXPECT_EQ(t->RatioTableLength(), 39u);
  EXPECT_EQ(t->ValidNoteRange().first, -19);
  EXPECT_EQ(t->ValidNoteRange().last, 19);
  // Dividing by the expected value makes the tolerance relative, so it is equally strict at both
  // ends of the table: the ratio is 0.5 at note -19 and 2 at note 19.
  for (TuningNote n = -19; n <= 19; n++) EXPECT_NEAR(t->NoteRatio(n) / std::pow(2.0, n / 19.0), 1.0, 1e-5) << n;
  EXPECT_EQ(t->FineStepsPerStep(), 3u);
  EXPECT_EQ(t->FineRatioTable().size(), 3u);
  // Three fine steps divide a step into four parts, so fine step 2 is half a step, or 2^(0.5/19).
  EXPECT_NEAR(t->NoteRatio(0, 2) / std::pow(2.0, 0.5 / 19.0), 1.0, 1e-5);
}

TEST(ReadTuning, StoredGroupRepeatsOverTheTable) {
  // Types 1 and 5 must both come out as GroupGeometric, so the stored number is not simply kept as
  // the type here.
  for (const uint16_t type : {uint16_t(1), uint16_t(5)}) {
    SCOPED_TRACE(type);
    auto t = Read(StoredTuning{.type = type, .ratios = {{1.0f, 1.25f, 1.5f}}, .stepMin = 0, .groupRatio = 2.0f,
                               .tableSize = 9}
                      .build());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Type(), TuningType::GroupGeometric);
    // No group size is stored; the three ratios form the group. Each repetition multiplies it by
    // the group ratio 2, so the nine entries are the group times 1, 2 and 4.
    EXPECT_EQ(t->RatioTable(), (std::vector<float>{1, 1.25f, 1.5f, 2, 2.5f, 3, 4, 5, 6}));
    // With groups of three, note 4 = 3 + 1 is the second note of the second group, hence the
    // letter B.
    EXPECT_EQ(t->NoteNameText(4, true), "B:6");
  }
}

TEST(ReadTuning, UnknownEvenTypeKeepsItsRatiosButNoFineSteps) {
  auto t = Read(StoredTuning{.type = 2, .fineSteps = 5, .ratios = {{1.0f, 3.0f}}, .stepMin = 10}.build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(static_cast<uint16_t>(t->Type()), 2);
  EXPECT_STREQ(t->TypeDescriptionText(), "Unknown");
  // The table starts at note 10, so note 11 is its second ratio.
  EXPECT_EQ(t->NoteRatio(11), 3.0f);
  EXPECT_EQ(t->FineStepsPerStep(), 0u);
}

TEST(ReadTuning, AtMost256RatiosAndNames) {
  std::vector<float> ratios(300);
  // Each ratio is its index plus one, so a shifted or wrongly cut table shows up in the values:
  // note 255 must hold 256.
  for (size_t i = 0; i < ratios.size(); i++) ratios[i] = 1.0f + float(i);
  std::vector<std::pair<int16_t, std::string>> names;
  for (int i = 0; i < 300; i++) names.emplace_back(static_cast<int16_t>(i), "n" + std::to_string(i));
  auto t = Read(StoredTuning{.noteNames = names, .ratios = ratios, .stepMin = 0}.build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->RatioTableLength(), 256u);
  EXPECT_EQ(t->NoteRatio(255), 256.0f);
  // The file holds 257 for this note, but the entry is beyond the limit and was dropped, so the
  // note reads as outside the table.
  EXPECT_EQ(t->NoteRatio(256), 1.0f);
  EXPECT_EQ(t->NoteNames().size(), 256u);
}

TEST(ReadTuning, StoredEditMaskAppliesAfterCompletion) {
  StoredTuning stored = EqualSteps();
  // If the stored mask of 0 were in force while the table and fine steps are being built, it could
  // block that work; the checks below show a finished tuning that ends up with the mask 0.
  stored.editMask = 0;
  auto t = Read(stored.build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->EditMask(), 0);
  EXPECT_EQ(t->FineStepsPerStep(), 3u);  // completed with every change permitted
  // Renaming still succeeds with an edit mask of 0.
  EXPECT_TRUE(t->ChangeName("other"));
}

TEST(ReadTuning, NewerVersionIsOnlyAWarning) {
  StoredTuning stored = EqualSteps();
  // One above the version that StoredTuning writes by default.
  stored.version = 0x05000005;
  auto t = Read(stored.build());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->RatioTableLength(), 39u);
}

TEST(ReadTuning, RefusedWithoutMessage) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The id differs from the one StoredTuning::container() writes, while the container itself is
  // well formed. The chain works on a temporary, which is fine because build() returns its own
  // string.
  std::string wrongId = tuning_test::Container{.id = "TC", .version = 1, .entries = {}}.add("0", tuning_test::Text("x")).build();
  std::string badSignature = StoredTuning{.name = "x"}.build();
  // Changes the first character of the "228" that opens a container, so the data is no longer
  // recognised as one.
  badSignature[0] = '3';
  const Case cases[] = {
      {"lowest note above 300", StoredTuning{.stepMin = 301}.build()},
      {"lowest note below -300", StoredTuning{.stepMin = -301}.build()},
      {"container of another id", wrongId},
      {"not a container", badSignature},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    EXPECT_EQ(ReadLogged(c.bytes, log), nullptr);
    // These refusals are silent, unlike those of RefusedWithMessageWhenItCannotBeCompleted, where
    // the data is read but cannot be made into a tuning.
    EXPECT_EQ(log, "");
  }
  std::string log;
  // Both limits are inclusive: 300 and -300 are accepted, 301 and -301 are refused above.
  EXPECT_NE(ReadLogged(StoredTuning{.stepMin = 300}.build(), log), nullptr);
  EXPECT_NE(ReadLogged(StoredTuning{.stepMin = -300}.build(), log), nullptr);
}

TEST(ReadTuning, RefusedWithMessageWhenItCannotBeCompleted) {
  struct Case {
    const char* what;
    StoredTuning stored;
  };
  // Each case carries a name because the message quotes it. In the range case the table size
  // 0x7FFF is itself within the limit, but the last note would be 300 + 32767 - 1 = 33066, above
  // the 16-bit maximum of 32767.
  const Case cases[] = {
      {"equal steps without table size", {.name = "geo", .type = 3, .groupSize = 12, .groupRatio = 2.0f, .tableSize = 0}},
      {"equal steps without group", {.name = "geo", .type = 3, .groupSize = 0, .groupRatio = 2.0f, .tableSize = 12}},
      {"equal steps with negative ratio", {.name = "geo", .type = 3, .groupSize = 12, .groupRatio = -2.0f, .tableSize = 12}},
      {"table size above 0x7FFF", {.name = "geo", .type = 3, .groupSize = 12, .groupRatio = 2.0f, .tableSize = 0x8000}},
      {"range beyond the note numbers", {.name = "geo", .type = 3, .stepMin = 300, .groupSize = 12, .groupRatio = 2.0f, .tableSize = 0x7FFF}},
      {"negative group size", {.name = "geo", .groupSize = -3}},
      {"group longer than its table", {.name = "geo", .type = 1, .ratios = {{1.0f, 1.5f}}, .stepMin = 0, .groupRatio = 2.0f, .tableSize = 1}},
      {"negative ratio in a group", {.name = "geo", .type = 1, .ratios = {{1.0f, -1.5f}}, .stepMin = 0, .groupRatio = 2.0f, .tableSize = 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    EXPECT_EQ(ReadLogged(c.stored.build(), log), nullptr);
    // Searches for the message instead of comparing the whole log, so other text around it does
    // not matter.
    EXPECT_NE(log.find("soundlib\\tuning(416): error: Processing loaded data for tuning \"geo\" failed. "
                       "[Quarvel::CTuningRTI::Deserialize]"),
              std::string::npos)
        << log;
  }
  // The name is 8-bit text.
  std::string log;
  EXPECT_EQ(ReadLogged(StoredTuning{.name = "caf\xE9", .groupSize = -1}.build(), log), nullptr);
  // The single byte E9 in the file must appear in the log as the two UTF-8 bytes C3 A9, so the
  // name is converted and not copied byte for byte.
  EXPECT_NE(log.find("tuning \"caf\xC3\xA9\" failed."), std::string::npos) << log;
}

TEST(ReadTuning, StreamInErrorStateGivesNothing) {
  const std::string bytes = EqualSteps().build();
  qvl::MemoryInputStream stream(bytes.data(), bytes.size());
  // The bytes are valid, so the null result can only come from the state of the stream.
  stream.setstate(std::ios::failbit);
  EXPECT_EQ(ReadTuning(stream), nullptr);
}

TEST(ReadTuning, LeavesTheStreamAtTheEndOfItsContainer) {
  // With the map in front, the container ends with its data; with the map behind, it ends with the
  // map, so stopping after the last entry's data would leave the stream too early.
  for (const bool mapFirst : {false, true}) {
    SCOPED_TRACE(mapFirst);
    StoredTuning first = EqualSteps();
    first.mapFirst = mapFirst;
    // The second container does not start at the beginning of the stream. Its stored positions
    // count from its own first byte, so reading it also proves that the reader adds the
    // container's start.
    const std::string bytes = first.build() + StoredTuning{.name = "second", .mapFirst = mapFirst}.build() + "tail";
    std::istringstream stream(bytes);
    auto t = ReadTuning(stream);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RatioTableLength(), 39u);
    auto second = ReadTuning(stream);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Name(), "second");
    std::string rest(4, '\0');
    stream.read(rest.data(), 4);
    EXPECT_EQ(rest, "tail");
  }
}

// ---------------------------------------------------------------- collections

struct CollectionRead {
  bool failed;
  std::string rest;  // what follows in the stream after reading
};

CollectionRead ReadInto(TuningCollection& c, const std::string& bytes) {
  qvl::MemoryInputStream stream(bytes.data(), bytes.size());
  // ReadTuningCollection returns true on failure, the reverse of what a bool result often means.
  const bool failed = ReadTuningCollection(stream, c);
  std::string rest;
  // After a failure the stream position is not examined and `rest` stays empty, so tests look at
  // `rest` only when `failed` is false.
  if (!failed) {
    char ch;
    while (stream.get(ch)) rest.push_back(ch);
  }
  return {failed, rest};
}

std::vector<std::string> Names(const TuningCollection& c) {
  std::vector<std::string> names;
  for (size_t i = 0; i < c.size(); i++) names.push_back(c.GetTuning(i)->Name());
  return names;
}

// The smallest tuning that can be told apart from others: a name entry and nothing else.
std::string Named(const std::string& name) { return StoredTuning{.name = name}.build(); }

TEST(ReadTuningCollection, OldLayoutBothVersions) {
  // The versions differ in how the name length is written: four bytes in version 1, one byte in
  // version 2. A wrong choice would shift everything after it.
  for (const uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    TuningCollection c("Tune specific tunings");
    StoredTuning geo = EqualSteps();
    geo.name = "b";
    const auto r = ReadInto(c, OldCollection{.version = version, .name = "mine", .editMask = 0x1234,
                                             .tunings = {Named("a"), geo.build()}}
                                   .build() +
                                   "next");
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.rest, "next");
    EXPECT_EQ(c.Name(), "mine");
    EXPECT_EQ(c.EditMask(), 0x1234);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.GetTuning(1)->RatioTableLength(), 39u);
  }
}

TEST(ReadTuningCollection, OldLayoutFailures) {
  struct Case {
    const char* what;
    OldCollection stored;
    std::vector<std::string> kept;
  };
  // 999 is outside the accepted range of -300 to 300, so ReadTuning refuses this tuning.
  std::string broken = StoredTuning{.name = "bad", .stepMin = 999}.build();
  // `kept` lists what stays in the collection after a failure: tunings added before the fault are
  // not taken back. A bad version, an overlong name or a count of 51 is refused before the first
  // tuning, whereas a count of 3 with one tuning present still keeps "a".
  const Case cases[] = {
      {"version 3", {.version = 3, .tunings = {Named("a")}}, {}},
      {"version 0", {.version = 0, .tunings = {Named("a")}}, {}},
      {"version 1 name of 257", {.version = 1, .name = std::string(257, 'x'), .tunings = {Named("a")}}, {}},
      {"51 tunings", {.tunings = {Named("a")}, .count = 51}, {}},
      {"end marker missing", {.tunings = {Named("a"), Named("b")}, .endMarker = false}, {"a", "b"}},
      {"unreadable tuning", {.tunings = {Named("a"), broken, Named("c")}}, {"a"}},
      {"fewer tunings than counted", {.tunings = {Named("a")}, .count = 3}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuningCollection collection("before");
    // Permits every change, so a failure in these cases comes from the data and not from a
    // collection that refuses additions.
    collection.SetEditMask(0xFFFF);
    EXPECT_TRUE(ReadInto(collection, c.stored.build()).failed);
    EXPECT_EQ(Names(collection), c.kept);
    EXPECT_EQ(collection.EditMask(), 0xFFFF);
  }
  // A version-1 name of exactly 256 characters is fine.
  TuningCollection c;
  EXPECT_FALSE(ReadInto(c, OldCollection{.version = 1, .name = std::string(256, 'x')}.build()).failed);
  EXPECT_EQ(c.Name().size(), 256u);
}

TEST(ReadTuningCollection, OldLayoutAddsOnlyWhereTheCollectionPermits) {
  TuningCollection locked("locked");
  // With no change permitted the tuning cannot be added, and the old layout reports that as a
  // failure.
  locked.SetEditMask(0);
  EXPECT_TRUE(ReadInto(locked, OldCollection{.tunings = {Named("a")}}.build()).failed);
  EXPECT_TRUE(locked.empty());

  TuningCollection nearlyFull;
  // 254 tunings leave room for one more: "a" is added as number 255, then "b" is refused and the
  // read fails.
  for (int i = 0; i < 254; i++) nearlyFull.Add(std::make_unique<CTuningRTI>());
  EXPECT_TRUE(ReadInto(nearlyFull, OldCollection{.tunings = {Named("a"), Named("b")}}.build()).failed);
  EXPECT_EQ(nearlyFull.size(), 255u);
}

TEST(ReadTuningCollection, ContainerLayout) {
  TuningCollection c("Tune specific tunings");
  c.SetEditMask(0);  // the container layout adds regardless
  const std::string broken = StoredTuning{.name = "bad", .stepMin = -999}.build();
  // Unlike in the old layout, the refused tuning is skipped: the one after it is still read and
  // the whole read succeeds.
  const auto r = ReadInto(c, ContainerCollection{.name = "set", .editMask = 0x00F0,
                                                 .tunings = {Named("a"), broken, EqualSteps().build()}}
                                 .build() +
                                 "next");
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.rest, "next");
  EXPECT_EQ(c.Name(), "set");
  EXPECT_EQ(c.EditMask(), 0x00F0);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "19 steps"}));
}

TEST(ReadTuningCollection, ContainerLayoutStopsAddingAt255) {
  ContainerCollection stored{.name = "many", .editMask = std::nullopt, .tunings = {}};
  for (int i = 0; i < 300; i++) stored.tunings.push_back(Named("t" + std::to_string(i)));
  TuningCollection c;
  // The surplus of 45 tunings is ignored without an error, whereas the old layout fails when the
  // collection is full.
  EXPECT_FALSE(ReadInto(c, stored.build()).failed);
  ASSERT_EQ(c.size(), 255u);
  // The first 255 are kept in stored order, so the last one is "t254".
  EXPECT_EQ(c.GetTuning(254)->Name(), "t254");
}

TEST(ReadTuningCollection, EntriesSharingOneStoredTuning) {
  // Every entry gets its own tuning, also when several point at the same stored one.
  tuning_test::Container c{.id = "TC", .version = 3, .entries = {}};
  // Entry 0 is a good tuning and entry 1 is one that will be refused; the aliases below refer to
  // them by these indexes.
  c.add("2", EqualSteps().build()).add("2", StoredTuning{.name = "bad", .stepMin = 400}.build());
  // Adds 300 map records without adding data: even ones point at the good tuning, odd ones at the
  // bad one. That gives 1 + 150 = 151 tunings in the collection.
  for (int i = 0; i < 300; i++) c.alias("2", i % 2);
  TuningCollection collection;
  EXPECT_FALSE(ReadInto(collection, c.build()).failed);
  ASSERT_EQ(collection.size(), 151u);
  for (size_t i = 0; i < collection.size(); i++) {
    EXPECT_EQ(collection.GetTuning(i)->Name(), "19 steps");
    EXPECT_EQ(collection.GetTuning(i)->RatioTableLength(), 39u);
  }
  // Renaming one must leave its neighbour alone, which would fail if the entries shared a single
  // tuning object.
  collection.GetTuning(0)->ChangeName("changed");
  EXPECT_EQ(collection.GetTuning(1)->Name(), "19 steps");
}

TEST(ReadTuningCollection, ContainerLayoutFailsOnlyOnADamagedContainer) {
  TuningCollection c("kept");
  std::string wrongId = tuning_test::Container{.id = "TX", .version = 3, .entries = {}}.add("2", Named("a")).build();
  EXPECT_TRUE(ReadInto(c, wrongId).failed);
  EXPECT_TRUE(ReadInto(c, "").failed);
  // Three of the four bytes of the old layout's opening mark "HSCT", so the data fits neither
  // layout.
  EXPECT_TRUE(ReadInto(c, "HSC").failed);
  EXPECT_EQ(c.Name(), "kept");
  EXPECT_TRUE(c.empty());
  // Entries of other ids are passed over.
  const std::string other = tuning_test::Container{.id = "TC", .version = 3, .entries = {}}
                                .add("9", "whatever")
                                .add("2", Named("a"))
                                .build();
  EXPECT_FALSE(ReadInto(c, other).failed);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a"}));
}

// ---------------------------------------------------------------- damaged data

std::vector<std::string> Samples() {
  // Returns undamaged data as the starting point: two single tunings, the old layout in both
  // versions and the container layout. Together they cover names, fine steps, equal steps and a
  // repeating group.
  StoredTuning names = EqualSteps();
  names.noteNames = {{{0, "C"}, {5, "long name"}}};
  const std::string group =
      StoredTuning{.type = 1, .fineSteps = 7, .ratios = {{1.0f, 1.2f, 1.5f}}, .stepMin = 0, .groupRatio = 2.0f, .tableSize = 30}
          .build();
  return {
      names.build(),
      group,
      OldCollection{.version = 1, .tunings = {names.build(), group}}.build(),
      OldCollection{.version = 2, .tunings = {group}}.build(),
      ContainerCollection{.name = "c", .editMask = 3, .tunings = {names.build(), group}}.build(),
  };
}

// Tunings that come out of damaged data are still usable.
void UseCollection(const TuningCollection& c) {
  // Nothing is compared here; the check is that the lookups return at all, inside and outside the
  // table.
  for (size_t i = 0; i < c.size(); i++) {
    const CTuningRTI& t = *c.GetTuning(i);
    const TuningNoteRange range = t.ValidNoteRange();
    // Goes two notes past each end to try the lookups outside the table. The limit of 300 notes
    // above the first keeps the test quick when damage yields a huge table, and the 32-bit counter
    // can pass 32767 without wrapping.
    for (int32_t n = range.first - 2; n <= range.last + 2 && n <= range.first + 300; n++) {
      const TuningNote note = static_cast<TuningNote>(n);
      (void)t.NoteRatio(note, 7);
      (void)t.NoteRatio(note, -100);
      (void)t.NoteNameText(note, true);
    }
  }
}

TEST(DamagedTuningData, EveryTruncationIsSurvived) {
  testing::internal::CaptureStderr();  // damaged tunings are reported on the default log
  for (const std::string& bytes : Samples()) {
    // Cuts at each length from empty to one byte short of complete. Whether a cut piece is
    // accepted or refused is left open, so the result of ReadInto is ignored.
    for (size_t n = 0; n < bytes.size(); n++) {
      TuningCollection c;
      ReadInto(c, bytes.substr(0, n));
      UseCollection(c);
      // The same piece also goes through the single-tuning reader; a tuning that results is moved
      // into a collection so that UseCollection can try it.
      if (auto t = Read(bytes.substr(0, n))) {
        TuningCollection one;
        one.Add(std::move(t));
        UseCollection(one);
      }
    }
  }
  // Ends the capture and drops the text. Each capture must be closed this way, so a check that
  // leaves the test early must not be placed before it.
  testing::internal::GetCapturedStderr();
}

TEST(DamagedTuningData, RandomChangesAreSurvived) {
  testing::internal::CaptureStderr();
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (const std::string& original : Samples()) {
    for (int round = 0; round < 400; round++) {
      std::string bytes = original;
      const int changes = 1 + int(rng() % 6);
      // The new value is drawn before the position, since the right side of an assignment is
      // evaluated first. A position may be hit twice or receive its old value, so `changes` is an
      // upper bound.
      for (int k = 0; k < changes; k++) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      TuningCollection c;
      ReadInto(c, bytes);
      UseCollection(c);
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(DamagedTuningData, HostileCountsAllocateNothingLarge) {
  // Counts that ask for far more than the data holds.
  const std::string huge = tuning_test::Adaptive64(uint64_t(1) << 60, true);
  // Both entries consist of just the eight-byte count 2^60, with no ratios or names behind it.
  // Going through container() allows such raw entries to be appended before build().
  const std::string bytes = StoredTuning{.extraEntries = {}}.container().add("RTI0", huge).add("3", huge).build();
  auto t = Read(bytes);
  // The false counts do not make the reader refuse the tuning; it must come back with tables
  // within the usual limit of 256.
  ASSERT_NE(t, nullptr);
  EXPECT_LE(t->RatioTableLength(), 256u);
  EXPECT_LE(t->NoteNames().size(), 256u);
}

}  // namespace
