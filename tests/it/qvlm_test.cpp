// qvlm files: how they are recognised, the version checks, and the extension area with its
// order lists, pattern data and tuning map.
#include <gtest/gtest.h>

#include "common/engine_access.hpp"
#include "it_support.hpp"
#include "soundlib/model/tuningcollection.h"
#include "tunings/tuning_writer.hpp"

using namespace Quarvel;
using quarvel_test::ItInstrumentSpec;
using quarvel_test::ItWriter;
using quarvel_test::bytes_of;
using quarvel_test::concat;
using quarvel_test::le16;
using quarvel_test::le32;
using quarvel_test::serial_container;

namespace {

// Checks how qvlm files are told from IT files and how their extension area fills order lists,
// pattern data and tunings. U16s, TuningMap and Bytes make entry payloads, serial_container wraps
// them under string ids, sometimes nested, and ItWriter places the result in the file that
// it_test::Load reads. The cwtv version decides which layout the loader expects, so each test
// pairs it with a matching or deliberately broken area. Results are read from the song and its
// log.
std::vector<uint8_t> U16s(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) quarvel_test::put_le(out, v, 2);
  return out;
}

// Writes a 16-bit count of names, then for each name a length byte, its characters and a 16-bit
// id, and last one 16-bit id per instrument, starting with instrument 1. The length byte limits
// names to 255 characters. Ids are free labels that link the two parts and need not be
// consecutive.
std::vector<uint8_t> TuningMap(const std::vector<std::pair<std::string, uint16_t>> &names,
                               const std::vector<uint16_t> &instrumentIds) {
  std::vector<uint8_t> out = le16(static_cast<uint16_t>(names.size()));
  for (const auto &[name, id] : names) {
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    quarvel_test::put_le(out, id, 2);
  }
  for (uint16_t id : instrumentIds) quarvel_test::put_le(out, id, 2);
  return out;
}

// Without the magic, a file counts as qvlm only if its version is high enough and its extension
// area holds a qvlm container. The last two files each lack one of these conditions and stay IT.
TEST(QvlmFile, RecognisedByMagicOrByItsExtensionArea) {
  auto magic = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0889));
  EXPECT_EQ(magic->song->GetType(), ModuleType::QVLM);
  EXPECT_EQ(magic->song->GetFormatLimits().maxPatterns, 4000);

  const auto area = serial_container("qvlm", {});
  auto disguised = it_test::Load(ItWriter().cwtv(0x0891).extensionArea(area));
  EXPECT_EQ(disguised->song->GetType(), ModuleType::QVLM);

  auto plain = it_test::Load(ItWriter().cwtv(0x0891).extensionArea(bytes_of("nothing here")));
  EXPECT_EQ(plain->song->GetType(), ModuleType::IT);
  auto tooOld = it_test::Load(ItWriter().cwtv(0x0888).extensionArea(area));
  EXPECT_EQ(tooOld->song->GetType(), ModuleType::IT);
}

// 0x1000 ends the load, 0x0892 loads with a warning and 0x0891 loads without one. These values
// have to move when the program's own file version is raised.
TEST(QvlmFile, VersionChecks) {
  auto incompatible = it_test::Load(ItWriter().magic("lvq.").cwtv(0x1000));
  EXPECT_FALSE(incompatible->ok);
  EXPECT_TRUE(incompatible->logged(
      "The file informed that it is incompatible with this version of Quarvel. Loading was terminated."));

  const std::string newer =
      "The loaded file was made with a more recent Quarvel version and this version may not be able to load all "
      "the features or play the file correctly.";
  auto recent = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0892));
  EXPECT_TRUE(recent->ok);
  EXPECT_TRUE(recent->logged(newer));
  auto current = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0891));
  EXPECT_FALSE(current->logged(newer));
}

TEST(QvlmFile, OrderListsFromTheExtensionArea) {
  // The name is stored behind a byte holding its length shifted left by two, so "main" gets 4 << 2
  // = 16. The order count and the 16-bit orders are separate entries.
  const auto sequence = [](const std::string &name, std::initializer_list<uint16_t> orders) {
    return serial_container("qvlSeq", {{"n", concat({{static_cast<uint8_t>(name.size() << 2)}, bytes_of(name)})},
                                       {"l", le16(static_cast<uint16_t>(orders.size()))},
                                       {"a", U16s(orders)}});
  };
  // Entry "2" starts with its count: 3, then the orders 1, 0, 1. In qvlSeqC, "n" is the number of
  // lists and "c" the current one. The lists themselves have a raw index byte as id, which is why
  // the strings are built with an explicit length.
  const auto area = serial_container(
      "qvlm", {{"2", U16s({3, 1, 0, 1})},
               {"qvlSeqC", serial_container("qvlSeqC", {{"n", {2}},
                                                        {"c", {1}},
                                                        {std::string(1, '\0'), sequence("main", {0, 1})},
                                                        {std::string(1, '\1'), sequence("alt", {1, 1, 0})}})}});
  auto song = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0891).orders({0, 1}).extensionArea(area));
  ASSERT_TRUE(song->ok);
  const ModSequenceSet &lists = song->song->m_OrderLists;
  ASSERT_EQ(lists.GetNumSequences(), 2);
  EXPECT_EQ(lists.GetCurrentSequenceIndex(), 1);
  EXPECT_EQ(lists(0).GetName(), "main");
  EXPECT_EQ(lists(0).GetLengthTailTrimmed(), 2);
  EXPECT_EQ(lists(1).GetName(), "alt");
  EXPECT_EQ(lists(1)[0], 1);
  // This shows which source wins. List "alt" has 0 at position 2, where entry "2" would have put
  // 1.
  EXPECT_EQ(lists(1)[2], 0);

  // Only the current list stored: entry "2" replaces the order list of the IT data.
  auto single = it_test::Load(
      ItWriter().magic("lvq.").cwtv(0x0891).orders({0, 1}).extensionArea(serial_container("qvlm", {{"2", U16s({3, 1, 0, 1})}})));
  EXPECT_EQ(single->song->Order()[0], 1);
  EXPECT_EQ(single->song->Order()[2], 1);
  // Three orders and not four, since the leading 3 is the count.
  EXPECT_EQ(single->song->Order().GetLengthTailTrimmed(), 3);
}

TEST(QvlmFile, PatternDataFromTheExtensionArea) {
  // Each pattern is an entry whose id is its index as two raw bytes. Pattern 0 is two zero bytes,
  // so the string needs the explicit length 2; otherwise it would end at the first zero.
  const auto area = serial_container(
      "qvlm", {{"qvlPc", serial_container("qvlPc", {{"num", le16(1)},
                                                    {std::string("\0\0", 2),
                                                     serial_container("qvlP", {{"RPB.", le32(3)}, {"RPM.", le32(6)}})}})}});
  auto song = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0891).extensionArea(area));
  EXPECT_EQ(quarvel_test::patterns(*song->song)[0].rowsPerBeat, 3u);
  EXPECT_EQ(quarvel_test::patterns(*song->song)[0].rowsPerMeasure, 6u);
}

// Instruments 2 and 3 share the id of a tuning that cannot be found, but the message must appear
// once, not once per instrument. Instrument 4 uses id 7, which the map does not list, and also
// ends up without a tuning.
TEST(QvlmFile, TuningMapNamesUnknownTuningsOnce) {
  ItInstrumentSpec ins;
  const auto area = serial_container(
      "qvlm", {{"1", TuningMap({{"->QVL_ORIGINAL_IT<-", 0}, {"Pythagorean", 1}}, {0, 1, 1, 7})}});
  auto song = it_test::Load(ItWriter()
                                .magic("lvq.")
                                .cwtv(0x0891)
                                .instrument(1, ins)
                                .instrument(2, ins)
                                .instrument(3, ins)
                                .instrument(4, ins)
                                .extensionArea(area));
  ASSERT_TRUE(song->ok);
  const auto texts = song->log.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Tuning Pythagorean used by the module was not found."), 1);
  for (INSTRUMENTINDEX i = 1; i <= 4; i++) EXPECT_EQ(song->song->GetInstrument(i)->tuning, nullptr);
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The table covers steps -19 to 19, which with step 0 makes 39 entries. Nineteen steps form one
// group with ratio 2, an octave.
tuning_test::StoredTuning NineteenSteps() {
  return tuning_test::StoredTuning{.name = "19 steps", .type = 3, .fineSteps = 3, .stepMin = -19, .groupSize = 19,
                                   .groupRatio = 2.0f, .tableSize = 39};
}

// Names are looked up both in the collection stored with the song and among the built-in tunings.
// The ids 4, 9 and 2 are out of order on purpose, so an instrument must be matched by id and not
// by position in the map.
TEST(QvlmFile, InstrumentsFindTheirTunings) {
  ItInstrumentSpec ins;
  const std::string builtIn = "12TET [[fs15 1.17.02.49]]";
  const auto tunings = tuning_test::ContainerCollection{.name = "mine", .tunings = {NineteenSteps().build()}};
  const auto map = TuningMap({{"19 steps", 4}, {builtIn, 9}, {"->QVL_ORIGINAL_IT<-", 2}}, {4, 9, 2});
  auto song = it_test::Load(ItWriter()
                                .magic("lvq.")
                                .cwtv(0x0891)
                                .instrument(1, ins)
                                .instrument(2, ins)
                                .instrument(3, ins)
                                .extensionArea(serial_container("qvlm", {{"0", Bytes(tunings.build())}, {"1", map}})));
  ASSERT_TRUE(song->ok);
  CSoundFile &s = *song->song;
  // Only the stored tuning belongs to the song's collection; the built-in one is referred to where
  // it is.
  ASSERT_EQ(s.m_TuneSpecificTunings.size(), 1u);
  EXPECT_EQ(s.GetInstrument(1)->tuning, s.m_TuneSpecificTunings.GetTuning(0));
  EXPECT_EQ(s.GetInstrument(2)->tuning, s.m_BuiltInTunings.GetTuning(0));
  // The reserved name for the original IT tuning gives a null tuning and, unlike an unknown name,
  // no message.
  EXPECT_EQ(s.GetInstrument(3)->tuning, nullptr);
  EXPECT_TRUE(song->log.texts().empty());
}

// For version 0x088A the old collection and the tuning map lie directly before the container. The
// reader must consume exactly their bytes, or it would not find the container that follows.
TEST(QvlmFile, EarlyVersionsStoreTuningsBeforeTheContainer) {
  ItInstrumentSpec ins;
  const auto tunings = tuning_test::OldCollection{.tunings = {NineteenSteps().build()}};
  const auto area = concat({Bytes(tunings.build()), TuningMap({{"19 steps", 1}}, {1}),
                            serial_container("qvlm", {{"2", U16s({2, 0, 0})}})});
  auto song = it_test::Load(ItWriter().magic("lvq.").cwtv(0x088A).instrument(1, ins).extensionArea(area));
  ASSERT_TRUE(song->ok);
  EXPECT_TRUE(song->log.texts().empty()) << testing::PrintToString(song->log.texts());
  EXPECT_EQ(song->song->GetInstrument(1)->tuning, song->song->m_TuneSpecificTunings.GetTuning(0));
  // The length 2 comes from entry "2" (count 2, then orders 0 and 0), so the container behind the
  // tunings was reached.
  EXPECT_EQ(song->song->Order().GetLengthTailTrimmed(), 2);
}

// Damage in the extension area is logged but does not fail the load, since the IT data in front of
// it is still usable.
TEST(QvlmFile, DamagedExtensionArea) {
  auto wrongId = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0891).orders({0, 1}).extensionArea(serial_container("qvlx", {})));
  ASSERT_TRUE(wrongId->ok);
  EXPECT_TRUE(wrongId->logged("Unknown error occured while deserializing file."));
  EXPECT_EQ(wrongId->song->Order()[1], 1);  // the order list of the IT data stays

  auto area = serial_container("qvlm", {{"2", U16s({3, 1, 0, 1})}});
  area.resize(area.size() - 6);  // the entry map is cut off
  auto cut = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0891).extensionArea(area));
  ASSERT_TRUE(cut->ok);
  EXPECT_TRUE(cut->logged("Unknown error occured while deserializing file."));

  // Files before 0x088D keep their tunings in front of the container.
  auto oldTunings = it_test::Load(ItWriter().magic("lvq.").cwtv(0x088A).extensionArea(bytes_of("not tunings")));
  ASSERT_TRUE(oldTunings->ok);
  EXPECT_TRUE(oldTunings->logged("Error occured - loading failed while trying to load tune specific tunings."));
}

// At version 0x088B the order area itself holds a 16-bit count and 16-bit orders. Read as plain IT
// order bytes, the same data would begin 3, 0, 0, 0, 1, so the first order would be 3 and not 0.
TEST(QvlmFile, EarlyVersionsStoreTheOrderListAsAList) {
  auto bytes = ItWriter()
                   .magic("lvq.")
                   .cwtv(0x088B)
                   .orderBytes(U16s({3, 0, 1, 0}))
                   .orders({0, 1})  // which patterns get bodies
                   .build();
  auto song = it_test::Load(bytes);
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->Order()[0], 0);
  EXPECT_EQ(song->song->Order()[1], 1);
  EXPECT_EQ(song->song->Order()[2], 0);
  EXPECT_EQ(song->song->Order().GetLengthTailTrimmed(), 3);
  // Pattern 1 has to exist as well, which shows that the data after the wider order list was still
  // found.
  EXPECT_TRUE(quarvel_test::patterns(*song->song).IsValidPat(1));
}

}  // namespace
