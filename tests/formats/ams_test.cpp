// Extreme's Tracker and Velvet Studio readers.
#include <cmath>
#include <sstream>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "formats/formats_support.hpp"
#include "quarvel/quarvel.hpp"
#include "soundlib/formats/AMSTools.h"

using namespace formats_test;
using quarvel_test::AmsEntry;
using quarvel_test::AmsFx;
using quarvel_test::AmsPack;
using quarvel_test::AmsWriter;
using quarvel_test::Ams2Instrument;
using quarvel_test::Ams2Sample;
using quarvel_test::Ams2Writer;
using quarvel_test::kAmsEmptyRow;

namespace {

// The parts are taken as an initializer_list so that a row can mix AmsEntry results with literal
// bytes such as {kAmsEmptyRow}. Order matters: rows in the packed pattern data carry no number, so
// their place in the joined bytes decides it.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Signed 16-bit values as little-endian bytes.
Bytes Le16(const std::vector<int16_t> &values) {
  Bytes b;
  for (int16_t v : values) {
    b.push_back(static_cast<uint8_t>(v));
    // The cast to uint16_t comes before the shift, so the high byte is taken from the two's
    // complement pattern: -2 is 0xFFFE and gives FE, FF.
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return b;
}

// A sine of amplitude 20000 with 0 to 7 added stays within 20007 and so fits int16_t. The value
// depends on the index alone, which lets a test call this again for the expected data instead of
// keeping a copy.
std::vector<int16_t> Wave16(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(std::lround(20000 * std::sin(i * 0.21)) + (i & 7));
  return v;
}

// Signed samples of at most 100 either way, kept as raw bytes: -100 becomes 0x9C. Comparisons with
// loaded 8-bit data therefore go through a uint8_t view of it.
Bytes Wave8(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(i * 0.3))));
  return b;
}

// Renders the first frames of a song through the library; the peak level, or -1 for a NaN.
float RenderPeak(const Bytes &file, size_t frames) {
  std::istringstream in(std::string(file.begin(), file.end()));
  quarvel::module mod(in);
  std::vector<float> left(1024), right(1024);
  float peak = 0;
  // The count advances by what was rendered and whole chunks are asked for, so the last one may
  // overshoot: 44100 frames take 44 chunks, 45056 frames, unless the song ends first.
  for (size_t done = 0; done < frames;) {
    const size_t got = mod.render(44100, 1024, left.data(), right.data());
    // A return of 0 ends the song, and also keeps the loop from spinning. The peak found so far is
    // still returned, which is 0 if nothing was rendered.
    if (got == 0) break;
    for (size_t i = 0; i < got; i++) {
      // This has to come before the maximum: comparisons with a NaN are false, so std::max would
      // keep the old peak and hide it.
      if (std::isnan(left[i]) || std::isnan(right[i])) return -1;
      peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    }
    done += got;
  }
  return peak;
}

// Every prefix of the file, byte by byte up to `dense` (the end of the structure) and in
// small steps through the sample data after it: none may crash, hang or leave a map entry
// pointing beyond what was loaded (the length walk runs on the cuts SurvivesDamage makes).
void SurvivesEveryCut(const Bytes &good, size_t dense) {
  // n stops below the full size, so the undamaged file itself is not tried here. From `dense` on,
  // cuts come 7 bytes apart, which keeps the number of loads down for long sample data.
  for (size_t n = 0; n < good.size(); n += n < dense ? 1 : 7) {
    Loaded l = Load(Bytes(good.begin(), good.begin() + n));
    // Refusing a cut file is a valid outcome; the map check applies to what the loader accepts.
    if (!l.ok) continue;
    for (INSTRUMENTINDEX i = 1; i <= l->GetNumInstruments(); i++) {
      const SongInstrument *ins = l->GetInstrument(i);
      for (uint32_t note = 1; ins != nullptr && note <= NOTE_MAX; note++) {
        // A map entry of 0 means no sample and passes. On failure the ASSERT returns from this
        // helper, not from the calling test, and the message names the cut to reproduce.
        ASSERT_LE(quarvel_test::SampleForNote(*ins, note), l->GetNumSamples()) << "cut at " << n;
      }
    }
  }
}

// Several tests depend on the exact layout of this song: Loads checks its values, while
// Identification and AbsurdCountsAndLengths count byte offsets into the built file. Changing a
// length here means changing those numbers too.
AmsWriter BasicAms() {
  AmsWriter w;
  // The count is stored less one: the low bits of 0xE5 hold 5, which gives the 6 channels that
  // Loads expects.
  w.channelConfig = 0xE5;  // 6 channels; the high bits are not part of the count
  w.title = "extreme";
  // The fixed header takes 18 bytes, so these 7 put the first sample header at offset 25, the base
  // of the offsets patched in AbsurdCountsAndLengths.
  w.extra = Bytes(7, 0xAA);
  w.orders = {0, 1};
  // panFinetune holds two nibbles: 0x81 is pan 8, loaded as 8 x 16 = 128, and finetune 1, loaded
  // as 16. The volume is doubled on loading, from 64 to 128.
  w.samples.push_back({.name = "raw", .data = quarvel_test::Ramp(30), .loopStart = 4, .loopEnd = 20, .panFinetune = 0x81, .volume = 64, .rate = 12000});
  w.channelNames = {"lead"};
  w.patternNames = {"intro", "empty"};
  // Row 0: channel 2 (the row's last entry) note 62 (C-5), instrument 1, a volume of 63 and speed 3;
  // row 1: empty; row 2: channel 0 effects only (pattern break 0x10), last entry of the row.
  Bytes p{0x80 | 2, 0x80 | 62, 1, 0x80 | 0x40 | 63, 0x0F, 3, 0xFF, 0x80 | 0x40, 0x0D, 0x10};
  // In p, 0x80 on the channel byte ends the row, on the note byte it announces effects, and on the
  // volume byte it says another effect follows. In row 2, 0x40 on the channel byte means no note
  // or instrument is stored. The second pattern has no data at all, yet must still load with 64
  // empty rows.
  w.patterns = {p, Bytes{}};
  return w;
}

}  // namespace

// ---------------------------------------------------------------- Extreme's Tracker

TEST(Ams, Loads) {
  Loaded l = Load(BasicAms().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMS);
  EXPECT_EQ(l->m_MadeWithTracker, "Extreme's Tracker 1.30");
  EXPECT_EQ(l->m_SongName, "extreme");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_STREQ(l->m_ChannelSettings[0].name, "lead");
  // Three entries are read although two are stored, to show that the list ends right after them.
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "raw");
  EXPECT_EQ(s.c5Speed, 12000u);
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.pan, 128);
  EXPECT_EQ(s.finetune, 16);
  EXPECT_EQ(s.loopEnd, 20u);
  EXPECT_EQ(s.Data8()[29], 29);
  // Patterns always have 64 rows; the packed data starts right after the stored length.
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].name, "intro");
  const PatternCell &c = l.cell(0, 0, 2);
  // Stored notes lie one above the loaded ones, because 1 is taken by the key-off: 62 becomes 61.
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  // The 6-bit volume is scaled so that its top value reaches full volume: 63 becomes 64, while 10
  // and 32 stay as they are in SeveralEffectsShareTheColumns.
  EXPECT_EQ(c.volumeParam, 64);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  EXPECT_EQ(l.cell(0, 1, 2).note, NOTE_NONE);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::PatternBreak);
  // The parameter is read as two decimal digits, so 0x10 means row 10 and not row 16.
  EXPECT_EQ(l.cell(0, 2, 0).param, 10);
}

TEST(Ams, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAMS, BasicAms().build()));
  AmsWriter w = BasicAms();
  w.major = 2;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS, w.build()));
  const Bytes b = BasicAms().build();
  // What remains is the 18-byte header, the 7 extra bytes and 16 bytes from the start of the
  // sample header. The signature and version are intact, so the refusal has to come from the
  // missing data.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS, Bytes(b.begin(), b.begin() + 18 + 7 + 16)));
}

TEST(Ams, PackedSamplesDecode) {
  struct Case {
    const char *what;
    Bytes stored;
    bool is16Bit;
  };
  // 300 equal bytes are more than one run can give (255), so the packed form needs at least two.
  const Bytes flat(300, 0x11);  // long runs of one value
  const Bytes withPackByte{0xE0, 0xE0, 0x20, 0xE0, 5, 0xE0};
  const Case cases[] = {
      {"8-bit wave", Wave8(257), false},
      {"8-bit runs", flat, false},
      {"8-bit with the pack byte", withPackByte, false},
      {"16-bit wave", Le16(Wave16(100)), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AmsWriter w;
    // The length is the unpacked size in bytes, for 16-bit data too, and flag 0x80 marks the
    // packing. 0x04 is the 16-bit flag of this format.
    w.samples.push_back({.name = "packed", .data = AmsPack(c.stored), .length = static_cast<uint32_t>(c.stored.size()),
                         .flags = static_cast<uint8_t>(0x80 | (c.is16Bit ? 0x04 : 0))});
    w.samples.push_back({.name = "after", .data = quarvel_test::Ramp(10)});
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const SongSample &s = l->GetSample(1);
    ASSERT_TRUE(s.HasData());
    // 16-bit data is stated in bytes but loaded in frames: Wave16(100) is stored as 200 bytes and
    // must give a length of 100.
    ASSERT_EQ(s.length, c.is16Bit ? c.stored.size() / 2 : c.stored.size());
    ASSERT_EQ(s.flags[SampleFlags::Is16Bit], c.is16Bit);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s.data);
    if (c.is16Bit) {
      const std::vector<int16_t> expected = Wave16(100);
      // The expected values are generated again rather than read from c.stored, so a mistake in
      // the byte order of Le16 would show up here as well.
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.Data16()));
    } else {
      EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), bytes));
    }
    // The packed stream's own length brings the next sample's data to the right place.
    EXPECT_EQ(l->GetSample(2).Data8()[9], 9);
  }
}

TEST(Ams, PackedSampleIsBoundByItsOwnStream) {
  // A 20-byte packed stream claiming a huge sample, followed by 100 KB of other sample data: the
  // sample may grow to what its own stream can expand to, not to what the rest of the file could.
  AmsWriter w;
  const Bytes stream = AmsPack(Bytes(20, 0x11));
  // The stated length is about 134 million, far beyond what the short stream can hold.
  w.samples.push_back({.name = "greedy", .data = stream, .length = 0x7FFFFFF, .flags = 0x80});
  w.samples.push_back({.name = "big", .data = Bytes(100000, 0x22)});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // The limit is a loose one of 255 sample bytes for each stream byte, header included. Had the
  // 100000 bytes behind the stream counted as well, over 25 million would have been allowed.
  // PackedSampleIsBoundByWhatItsRunsCanGive checks the tight limit.
  EXPECT_LE(l->GetSample(1).length, 255u * stream.size());
  // The next sample still starts after the packed stream.
  ASSERT_TRUE(l->GetSample(2).HasData());
  EXPECT_EQ(l->GetSample(2).Data8()[0], 0x22);
}

TEST(Ams, SurvivesDamage) {
  SurvivesDamage(BasicAms().build());
  AmsWriter packed = BasicAms();
  packed.samples.push_back({.name = "p", .data = AmsPack(Wave8(200)), .length = 200, .flags = 0x80});
  const Bytes b = packed.build();
  // Sample data lies at the end of the file: 30 bytes of the raw sample, then the packed stream.
  // Taking both off the size gives the end of the headers and patterns, up to which the cuts go
  // byte by byte.
  SurvivesEveryCut(b, b.size() - 30 - packed.samples[1].data.size());
}

TEST(Ams, AbsurdCountsAndLengths) {
  struct Case {
    const char *what;
    size_t offset;  // into the built file
    int width;
    uint32_t value;
  };
  // Header: "Extreme", version (2), channels, samples, patterns (u16 at 11), orders (u16 at 13),
  // MIDI channels, extra length (u16 at 16), 7 extra bytes, then the sample header at 25.
  const Case cases[] = {
      {"65535 patterns", 11, 2, 0xFFFF},
      {"65535 orders", 13, 2, 0xFFFF},
      {"a huge sample", 25, 4, 0xFFFFFFF0},
      {"a loop beyond the sample", 33, 4, 0x7FFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    quarvel_test::ByteWriter w;
    // The finished bytes are patched, not the writer's fields, so the rest of the file keeps its
    // true size and contradicts the changed value.
    w.bytes = BasicAms().build();
    if (c.width == 2) w.patchU16le(c.offset, c.value);
    else w.patchU32le(c.offset, c.value);
    Loaded l = Load(w.bytes);
    // These files may be refused; if one is accepted, its contents have to be in range.
    if (!l.ok) continue;
    // Walking the song makes the loader's order list and patterns be followed, which is where a
    // bad count would do harm.
    l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    // The file holds 30 bytes for this sample, so a longer length would describe data that does
    // not exist.
    EXPECT_LE(l->GetSample(1).length, 30u);
    EXPECT_LE(l->GetSample(1).loopEnd, l->GetSample(1).length);
  }
}

// ---------------------------------------------------------------- cells of both generations

TEST(AmsCells, EffectConversion) {
  struct Case {
    uint8_t command, param;
    EffectCommand expected;
    uint8_t expectedParam;
    // Defaulted because few commands give a volume; rows that leave these two out also check that
    // no volume command appears.
    VolumeCommand volume = VolumeCommand::None;
    uint8_t volumeParam = 0;
  };
  // Amounts too large for a nibble are capped: 0x12 with 0x23 gives 0xEF. Command 0x1E takes its
  // kind from the high nibble, so 0x13 slides up finely by 3 (0xF3) and 0xA2 slides the volume up
  // finely by 2 (0x2F). Global volume 127 maps to 128, so 64 gives 64.5, rounded to 65.
  const Case cases[] = {
      {0x00, 0x00, EffectCommand::None, 0},
      {0x00, 0x37, EffectCommand::Arpeggio, 0x37},
      {0x01, 0x05, EffectCommand::PortamentoUp, 0x05},
      {0x03, 0x20, EffectCommand::TonePortamento, 0x20},
      {0x08, 0x0F, EffectCommand::Panning, 0xFF},  // 16 positions
      {0x08, 0x08, EffectCommand::Panning, 0x88},
      {0x09, 0x10, EffectCommand::Offset, 0x10},
      {0x0A, 0x30, EffectCommand::VolumeSlide, 0x30},
      {0x0C, 0x7F, EffectCommand::None, 0, VolumeCommand::Volume, 64},  // volumes run to 127
      {0x0C, 0x20, EffectCommand::None, 0, VolumeCommand::Volume, 16},
      {0x0D, 0x12, EffectCommand::PatternBreak, 12},
      {0x0E, 0x91, EffectCommand::ModExtended, 0x91},
      {0x0F, 0x06, EffectCommand::Speed, 6},
      {0x0F, 0x80, EffectCommand::Tempo, 0x80},
      {0x10, 0x00, EffectCommand::S3mExtended, 0x9E},  // play forwards
      {0x10, 0x01, EffectCommand::S3mExtended, 0x9F},  // play backwards
      {0x10, 0x02, EffectCommand::None, 0},
      {0x11, 0x03, EffectCommand::PortamentoUp, 0xE3},
      {0x12, 0x23, EffectCommand::PortamentoDown, 0xEF},
      {0x13, 0x84, EffectCommand::Retrigger, 0x84},
      {0x15, 0x20, EffectCommand::TonePortaVolSlide, 0x2F},
      {0x16, 0x04, EffectCommand::VibratoVolSlide, 0xF4},
      {0x18, 0x40, EffectCommand::PanningSlide, 0x40},
      {0x1A, 0x50, EffectCommand::VolumeSlide, 0x5F},
      {0x1A, 0x05, EffectCommand::VolumeSlide, 0xF5},
      {0x1A, 0x00, EffectCommand::None, 0},
      {0x1C, 0x7F, EffectCommand::ChannelVolume, 64},
      {0x1D, 0x12, EffectCommand::PatternBreak, 0x12},  // plain binary row
      {0x1E, 0x13, EffectCommand::PortamentoUp, 0xF3},
      {0x1E, 0x24, EffectCommand::PortamentoDown, 0xF4},
      {0x1E, 0xA2, EffectCommand::VolumeSlide, 0x2F},
      {0x1E, 0xB2, EffectCommand::VolumeSlide, 0xF2},
      {0x1E, 0x52, EffectCommand::None, 0},
      {0x1F, 0x40, EffectCommand::None, 0},  // fractional tempo
      {0x20, 0x03, EffectCommand::KeyOff, 3},
      {0x21, 0x90, EffectCommand::PortamentoUp, 0x90},
      {0x22, 0xF5, EffectCommand::PortamentoDown, 0xDF},  // never a fine slide
      {0x2A, 0x0F, EffectCommand::GlobalVolumeSlide, 0x0F},
      {0x2C, 0x7F, EffectCommand::GlobalVolume, 128},
      {0x2C, 0x40, EffectCommand::GlobalVolume, 65},
      {0x3F, 0x12, EffectCommand::None, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " param " << int(c.param));
    const AmsConvertedEffect e = ConvertAmsEffect(c.command, c.param);
    EXPECT_EQ(e.command, c.expected);
    // Without a command the parameter has no meaning, so its value is left open.
    if (c.expected != EffectCommand::None) {
      EXPECT_EQ(e.param, c.expectedParam);
    }
    // Checked outside the condition, because command 0x0C gives no effect but does give a volume:
    // 0x20 is halved to 16.
    EXPECT_EQ(e.volumeCommand, c.volume);
    EXPECT_EQ(e.volumeParam, c.volumeParam);
  }
}

TEST(AmsCells, SeveralEffectsShareTheColumns) {
  struct Case {
    const char *what;
    // An initializer_list does not own its elements. They live as long as `cases` because the
    // array is initialized in place; a copy of a Case kept beyond that would point at nothing.
    std::initializer_list<AmsFx> effects;
    EffectCommand command;
    uint8_t param;
    VolumeCommand volume;
    uint8_t volumeParam;
  };
  // A cell has one volume column and one effect column, so the reader has to choose. Slide 0x0A
  // 0x20 fits the volume column as a slide up by 2 and leaves the effect column to the vibrato.
  // When volume 10 already fills that column, a speed pushes the vibrato out, whereas command 0x07
  // gives way to it.
  const Case cases[] = {
      {"a volume and an effect", {{0x40 | 32}, {0x0F, 4}}, EffectCommand::Speed, 4, VolumeCommand::Volume, 32},
      {"set volume goes to the volume column", {{0x0C, 0x40}, {0x04, 0x44}}, EffectCommand::Vibrato, 0x44,
       VolumeCommand::Volume, 32},
      {"a second effect that fits the volume column", {{0x04, 0x44}, {0x0A, 0x20}}, EffectCommand::Vibrato, 0x44,
       VolumeCommand::VolSlideUp, 2},
      {"the first effect moves to the volume column", {{0x0A, 0x03}, {0x03, 0x10}}, EffectCommand::TonePortamento,
       0x10, VolumeCommand::VolSlideDown, 3},
      {"a speed wins the effect column", {{0x40 | 10}, {0x04, 0x44}, {0x0F, 3}}, EffectCommand::Speed, 3,
       VolumeCommand::Volume, 10},
      {"nothing fits: the first stays", {{0x40 | 10}, {0x04, 0x44}, {0x07, 0x33}}, EffectCommand::Vibrato, 0x44,
       VolumeCommand::Volume, 10},
      {"two volumes: the first is kept, the second becomes an effect", {{0x40 | 10}, {0x40 | 63}},
       EffectCommand::Volume, 64, VolumeCommand::Volume, 10},
      {"empty effects take no room", {{0x00, 0x00}, {0x1F, 0x10}, {0x0F, 5}}, EffectCommand::Speed, 5,
       VolumeCommand::None, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AmsWriter w;
    // A note of -1 makes an entry that holds effects alone, so the cell is expected to have no
    // note.
    w.patterns = {AmsEntry(1, -1, 0, c.effects)};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const PatternCell &cell = l.cell(0, 0, 1);
    EXPECT_EQ(cell.command, c.command);
    EXPECT_EQ(cell.param, c.param);
    EXPECT_EQ(cell.volumeCommand, c.volume);
    EXPECT_EQ(cell.volumeParam, c.volumeParam);
    EXPECT_EQ(cell.note, NOTE_NONE);
  }
}

TEST(AmsCells, NotesAndRows) {
  struct Case {
    int stored;
    NoteValue note;
  };
  // Stored 0 is no note, 1 is a key-off, and 2 to 121 are the notes 1 to 120. Both sides of each
  // limit are tried; 122 and above must give no note instead of running past the range.
  const Case cases[] = {{0, NOTE_NONE}, {1, NOTE_KEYOFF}, {2, 1}, {62, 61}, {121, 120}, {122, NOTE_NONE}, {127, NOTE_NONE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Ams2Writer w;
    // The tested entry is written with the row left open and the second one closes it. A wrong
    // size for the first entry, whatever its note, would spoil the second.
    w.patterns = {{.rows = 4, .data = Join({AmsEntry(3, c.stored, 2, {}, false), AmsEntry(4, 62, 1)})}};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.cell(0, 0, 3).note, c.note);
    EXPECT_EQ(l.cell(0, 0, 3).instrument, 2);
    // The entry without the row-end bit keeps the row open for the next one.
    EXPECT_EQ(l.cell(0, 0, 4).note, 61);
  }
  // Empty rows and entries for channels beyond the song are skipped over.
  Ams2Writer w;
  // Two empty rows move the next entries to row 2. Channel 31 exists here, as these songs load
  // with 32 channels, so its speed is kept.
  w.patterns = {{.rows = 4, .data = Join({{kAmsEmptyRow, kAmsEmptyRow}, AmsEntry(31, 62, 1, {{0x0F, 2}}, false),
                                          AmsEntry(0, 50, 1)})}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 2, 31).command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 2, 0).note, 49);
  EXPECT_EQ(l.cell(0, 0, 0).note, NOTE_NONE);
  // The same in a 4-channel Extreme's Tracker song, where channel 31 does not exist.
  AmsWriter e;
  // The entry for channel 31 must be read to its end, effect included, before it is dropped.
  // Otherwise its bytes would be taken for the entry of channel 3 that follows.
  e.patterns = {Join({{kAmsEmptyRow}, AmsEntry(31, 62, 1, {{0x0F, 2}}, false), AmsEntry(3, 50, 1)})};
  Loaded el = Load(e.build());
  ASSERT_TRUE(el.ok);
  EXPECT_EQ(el.cell(0, 1, 3).note, 49);
  // The speed of the dropped entry must not end up in its neighbour's cell.
  EXPECT_EQ(el.cell(0, 1, 3).command, EffectCommand::None);
}

// ---------------------------------------------------------------- Velvet Studio

namespace {

// Two instruments sharing the keyboard between their own samples, an instrument without
// samples between them, and patterns of different lengths.
Ams2Writer Ams2Song() {
  // Samples are numbered through the whole song: the lead owns 1 and 2, the drum owns 3. Several
  // tests rely on these numbers, on the order of the instruments and on the row counts below.
  Ams2Writer w;
  w.title = "velvet";
  w.composer = "someone";
  w.channelNames = {"bass", "drums"};
  w.description = "first line\r\nsecond line";
  // From version 2.2 on the tempo is fixed point with 8 fraction bits, hence the factor of 256.
  w.tempo = 140 * 256;
  w.speed = 4;
  // The tests expect this bit to turn on linear slides.
  w.flags = 0x40;

  Ams2Instrument lead;
  lead.name = "lead";
  // Map entries count an instrument's own samples from 0 and keys from 0, so the entries from 60
  // on make the notes 61 to 120 play the second sample.
  for (size_t i = 60; i < 120; i++) lead.sampleMap[i] = 1;
  // The first number of a point is the distance from the point before it. 0x110 needs the ninth
  // bit, so a reader taking one byte would get 0x10.
  lead.volume = {.sustain = 1, .loopStart = 1, .loopEnd = 2, .points = {{0, 0}, {10, 127}, {0x110, 64}}};
  lead.pan = {.points = {{0, 128}, {5, 255}}};
  lead.vibrato = {.loopStart = 0, .loopEnd = 1, .points = {{0, 128}, {8, 200}}};
  // The fade-out is the low 12 bits (0x123); the 0x2000 beside it must not leak into the loaded
  // value.
  lead.vibratoFadeOut = 0x2000 | 0x123;
  // Three bits for each envelope, volume lowest, then pan, then vibrato: 0x04 is on, 0x02 sustain
  // and 0x01 loop. Here the volume is on with sustain, the pan is on, and the vibrato is on with a
  // loop. The volume envelope has loop points but no loop bit, so its loop must stay off.
  lead.envelopeFlags = 0x04 | 0x02 | (0x04 << 3) | ((0x04 | 0x01) << 6);
  lead.samples.push_back({.name = "low", .data = Wave8(400), .loopStart = 100, .loopEnd = 400, .panFinetune = 0x40,
                          .c4Speed = 16000, .relativeTone = -3, .volume = 100, .flags = 0x08});
  const std::vector<int16_t> wave = Wave16(300);
  // Unlike in Extreme's Tracker files, the length counts frames: 300 here for 600 unpacked bytes.
  // The flags are 0x80 for 16-bit, 0x18 for a ping-pong loop and 0x01 for packed.
  lead.samples.push_back({.name = "high", .data = AmsPack(Le16(wave)), .length = 300, .loopStart = 10,
                          .loopEnd = 300, .c4Speed = 22050, .volume = 127, .flags = 0x80 | 0x18 | 0x01});
  w.instruments.push_back(lead);
  // This instrument has no samples, so it must not shift the numbers of those that follow.
  w.instruments.push_back({.name = "unused"});
  Ams2Instrument drum;
  drum.name = "drum";
  drum.samples.push_back({.name = "hit", .data = Wave8(200), .volume = 64});
  w.instruments.push_back(drum);

  w.orders = {1, 0, 1};
  Bytes p0 = Join({AmsEntry(0, 62, 1, {{0x40 | 63}, {0x0F, 3}}, false), AmsEntry(1, 50, 3), {kAmsEmptyRow},
                   AmsEntry(0, 100, 1, {{0x0A, 0x04}})});
  // Fills rows 3 to 15 with a drum note on rows 4, 8 and 12, which makes 16 rows with the three
  // above. Losing count of an empty row would move the note that is checked on row 12.
  for (int r = 3; r < 16; r++) p0 = Join({p0, r % 4 ? Bytes{kAmsEmptyRow} : AmsEntry(1, 50, 3)});
  // The second pattern states 32 rows but stores one; the rows after the end of its data stay
  // empty.
  w.patterns = {{.rows = 16, .data = p0, .name = "verse"}, {.rows = 32, .data = AmsEntry(0, 74, 1), .name = "intro"}};
  return w;
}

}  // namespace

TEST(Ams2, Header) {
  Loaded l = Load(quarvel_test::Ams2Header("velvet", 2, 2, 140 * 256 + 128, 5));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMS_VELVET);
  EXPECT_EQ(l->m_MadeWithTracker, "Velvet Studio 2.2");
  EXPECT_EQ(l->m_SongName, "velvet");
  EXPECT_EQ(l->GetNumChannels(), 32);
  // 140 x 256 + 128 is 140.5 BPM. The second argument counts ten-thousandths, so the half is 5000.
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140, 5000));
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  // Versions 2.0 and 2.1 store whole BPM in a byte; at least 32.
  Loaded old = Load(quarvel_test::Ams2Header("velvet", 2, 1, 20, 4));
  ASSERT_TRUE(old.ok);
  // The stored tempo of 20 is raised to the minimum.
  EXPECT_EQ(old->m_DefaultTempo, TempoValue(32));
  // 2.3 lies just above the accepted versions, and 1.0 below them.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS2, quarvel_test::Ams2Header("v", 2, 3, 125, 6)));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS2, quarvel_test::Ams2Header("v", 1, 0, 125, 6)));
  SurvivesDamage(quarvel_test::Ams2Header("velvet", 2, 2, 125 * 256, 6));
}

TEST(Ams2, SongTextsOrdersAndPatterns) {
  Loaded l = Load(Ams2Song().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_SongName, "velvet");
  EXPECT_EQ(l->m_SongArtist, "someone");
  // The stored CR LF pair becomes a single CR.
  EXPECT_EQ(l->m_SongMessage, "first line\rsecond line");
  EXPECT_STREQ(l->m_ChannelSettings[1].name, "drums");
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{1, 0, 1, ORDER_STOP}));
  // An ASSERT, because row 12 of this pattern is read further down.
  ASSERT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 16u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 32u);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].name, "verse");
  EXPECT_EQ(quarvel_test::patterns(*l)[1].name, "intro");
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 64);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  EXPECT_EQ(l.cell(0, 0, 1).note, 49);
  EXPECT_EQ(l.cell(0, 0, 1).instrument, 3);
  EXPECT_EQ(l.cell(0, 2, 0).note, 99);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::VolumeSlide);
  EXPECT_EQ(l.cell(0, 12, 1).note, 49);
  EXPECT_EQ(l.cell(1, 0, 0).note, 73);
}

TEST(Ams2, InstrumentsAndSamples) {
  Loaded l = Load(Ams2Song().build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumInstruments(), 3);
  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongInstrument *lead = l->GetInstrument(1);
  ASSERT_NE(lead, nullptr);
  EXPECT_STREQ(lead->name, "lead");
  // 60 and 61 lie on either side of the split in the sample map, so a shift by one key in either
  // direction fails here.
  EXPECT_EQ(quarvel_test::SampleForNote(*lead, 60), 1);
  EXPECT_EQ(quarvel_test::SampleForNote(*lead, 61), 2);
  EXPECT_EQ(quarvel_test::SampleForNote(*lead, 120), 2);
  EXPECT_EQ(lead->fadeOut, 0x123u);
  // An instrument without samples plays nothing; the next one's samples follow on.
  ASSERT_NE(l->GetInstrument(2), nullptr);
  EXPECT_STREQ(l->GetInstrument(2)->name, "unused");
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(2), 61), 0);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(3), 1), 3);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(3), 120), 3);

  const SongSample &low = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "low");
  EXPECT_EQ(low.length, 400u);
  EXPECT_FALSE(low.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(low.flags[SampleFlags::Loop]);
  EXPECT_FALSE(low.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(low.loopStart, 100u);
  EXPECT_EQ(low.loopEnd, 400u);
  EXPECT_EQ(low.c5Speed, 16000u);
  EXPECT_EQ(low.transpose, -3);
  // Volumes are doubled: 100 becomes 200, and the top value of 127 gives 254, not 256.
  EXPECT_EQ(low.volume, 200);
  EXPECT_TRUE(low.flags[SampleFlags::Panning]);
  // The high nibble of panFinetune is 4, and 4 x 16 = 64. The second sample stores 0 there and is
  // expected to have no panning of its own.
  EXPECT_EQ(low.pan, 64);
  const Bytes wave8 = Wave8(400);
  EXPECT_TRUE(std::equal(wave8.begin(), wave8.end(), reinterpret_cast<const uint8_t *>(low.data)));

  const SongSample &high = l->GetSample(2);
  EXPECT_EQ(l.sampleName(2), "high");
  EXPECT_EQ(high.length, 300u);
  EXPECT_TRUE(high.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(high.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(high.loopStart, 10u);
  EXPECT_EQ(high.c5Speed, 22050u);
  EXPECT_EQ(high.volume, 254);
  EXPECT_FALSE(high.flags[SampleFlags::Panning]);
  const std::vector<int16_t> wave16 = Wave16(300);
  EXPECT_TRUE(std::equal(wave16.begin(), wave16.end(), high.Data16()));

  // Raw data after a packed sample starts where the packed stream ends.
  const Bytes hit = Wave8(200);
  EXPECT_TRUE(std::equal(hit.begin(), hit.end(), reinterpret_cast<const uint8_t *>(l->GetSample(3).data)));
  EXPECT_EQ(l->GetSample(3).volume, 128);
}

TEST(Ams2, LoadFlagsSkipPatternsOrSampleData) {
  struct Case {
    const char *what;
    LoadFlags flags;
    bool patterns, sampleData;
  };
  const Case cases[] = {
      {"everything", LoadFlags::LoadComplete, true, true},
      {"no patterns", LoadFlags::SampleData, false, true},
      {"no sample data", LoadFlags::Patterns, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = Load(Ams2Song().build(), c.flags);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(quarvel_test::patterns(*l).IsValidPat(0), c.patterns);
    // Sample headers are read whatever the flags say, so the count does not change; the data alone
    // is left out.
    EXPECT_EQ(l->GetNumSamples(), 3);
    EXPECT_EQ(l->GetSample(3).HasData(), c.sampleData);
    if (c.sampleData) {
      // Skipped patterns still move the reading position to the sample data.
      EXPECT_EQ(l->GetSample(3).Data8()[5], static_cast<int8_t>(Wave8(200)[5]));
    }
    EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{1, 0, 1}));
  }
}

TEST(Ams2, SampleFlagsByVersion) {
  struct Case {
    uint8_t minor, flags;
    bool is16Bit, loop, pingPong;
  };
  // 16-bit data is flagged with 0x04 before 2.2 and with 0x80 from 2.2 on; loops need their flag.
  const Case cases[] = {
      {2, 0x00, false, false, false}, {2, 0x80, true, false, false}, {2, 0x04, false, false, false},
      {1, 0x04, true, false, false},  {1, 0x80, false, false, false}, {0, 0x0C, true, true, false},
      {2, 0x08, false, true, false},  {2, 0x18, false, true, true},   {2, 0x10, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "2." << int(c.minor) << " flags " << int(c.flags));
    Ams2Writer w;
    w.minor = c.minor;
    // Before 2.2 the tempo is whole BPM in one byte, so the scale has to follow the minor version.
    w.tempo = c.minor < 2 ? 125 : 125 * 256;
    Ams2Instrument ins;
    // The 200 bytes are exactly 100 frames of 16-bit data and twice what 8-bit data needs. The
    // length of 100 therefore fits both, and no case is shortened for lack of data.
    ins.samples.push_back({.data = Bytes(200, 1), .length = 100, .loopStart = 20, .loopEnd = 80, .flags = c.flags});
    w.instruments.push_back(ins);
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const SongSample &s = l->GetSample(1);
    EXPECT_EQ(s.length, 100u);
    EXPECT_EQ(s.flags[SampleFlags::Is16Bit], c.is16Bit);
    EXPECT_EQ(s.flags[SampleFlags::Loop], c.loop);
    // Ping-pong needs both bits: 0x18 gives it, while 0x10 without the loop bit 0x08 gives no loop
    // at all.
    EXPECT_EQ(s.flags[SampleFlags::PingPongLoop], c.pingPong);
  }
}

TEST(Ams2, MiddleCRate) {
  struct Case {
    uint16_t c4Speed;
    int8_t relativeTone;
    uint8_t panFinetune;
    // Without a stored rate the base is 8363: 12 semitones up double it to 16726, 12 down give
    // 4181.5, rounded to 4182. Finetune 0x08 is -8 eighths, one semitone down, which gives 7894.
    // The 0xF0 in the fourth case is pan and leaves the rate alone.
    uint32_t c5Speed;
  };
  // The stored rate counts; relative tone and finetune (a signed nibble of eighth semitones)
  // stand in only when it is 0.
  const Case cases[] = {
      {11025, 5, 0x03, 11025}, {0, 0, 0x00, 8363}, {0, 12, 0x00, 16726}, {0, -12, 0xF0, 4182}, {0, 0, 0x08, 7894},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.c4Speed << " " << int(c.relativeTone) << " " << int(c.panFinetune));
    Ams2Writer w;
    Ams2Instrument ins;
    ins.samples.push_back({.data = Bytes(10, 1), .panFinetune = c.panFinetune, .c4Speed = c.c4Speed,
                           .relativeTone = c.relativeTone});
    w.instruments.push_back(ins);
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetSample(1).c5Speed, c.c5Speed);
    // The relative tone is kept as the transpose in both situations, also when a stored rate
    // overrides it in the middle C speed.
    EXPECT_EQ(l->GetSample(1).transpose, c.relativeTone);
  }
}

TEST(Ams2, ReversedSampleIsStoredBackwards) {
  Ams2Writer w;
  Ams2Instrument ins;
  // Flag 0x40 marks the data as reversed. The ramp runs from 0 to 49, so each value tells where
  // its frame came from.
  ins.samples.push_back({.data = quarvel_test::Ramp(50), .loopStart = 10, .loopEnd = 30, .flags = 0x40 | 0x08});
  w.instruments.push_back(ins);
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(s.Data8()[0], 49);
  EXPECT_EQ(s.Data8()[49], 0);
  // The loop covers the same sound, now mirrored.
  EXPECT_EQ(s.loopStart, 20u);
  EXPECT_EQ(s.loopEnd, 40u);
}

TEST(Ams2, Envelopes) {
  Loaded l = Load(Ams2Song().build());
  ASSERT_TRUE(l.ok);
  const SongInstrument &ins = *l->GetInstrument(1);
  struct Case {
    const char *what;
    // A reference into the loaded song, so `l` has to outlive the table.
    const InstrumentEnvelope &env;
    bool enabled, loop, sustain;
    // The volume distances 0, 10 and 0x110 add up to 0, 10 and 0x11A. Its values are scaled from
    // 127 to 64, so 127 gives 64 and 64 gives 32. For the pan, 128 gives the centre 32 and 255
    // gives 64.
    std::vector<uint16_t> ticks;
    std::vector<uint8_t> values;
  };
  // Ticks add up the stored 9-bit distances; volumes run to 127, pan centres on 128 and the
  // vibrato envelope keeps its stored values as the pitch envelope.
  const Case cases[] = {
      {"volume", ins.volumeEnvelope, true, false, true, {0, 10, 0x11A}, {0, 64, 32}},
      {"pan", ins.panEnvelope, true, false, false, {0, 5}, {32, 64}},
      {"pitch", ins.pitchEnvelope, true, true, false, {0, 8}, {128, 200}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Enabled], c.enabled);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Loop], c.loop);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Sustain], c.sustain);
    // The counts must agree before the loop indexes the expected lists.
    ASSERT_EQ(c.env.pointCount, c.ticks.size());
    for (size_t i = 0; i < c.ticks.size(); i++) {
      EXPECT_EQ(c.env.ticks[i], c.ticks[i]);
      EXPECT_EQ(c.env.values[i], c.values[i]);
    }
  }
  EXPECT_EQ(ins.volumeEnvelope.sustainStart, 1);
  // One sustain point is stored, so start and end are the same.
  EXPECT_EQ(ins.volumeEnvelope.sustainEnd, 1);
  EXPECT_EQ(ins.pitchEnvelope.loopStart, 0);
  EXPECT_EQ(ins.pitchEnvelope.loopEnd, 1);
}

TEST(Ams2, EnvelopeFlagsAndPoints) {
  struct Case {
    const char *what;
    uint16_t flags;
    std::vector<std::pair<uint16_t, uint8_t>> points;
    bool volumeOn, panOn, pitchOn, volumeLoop;
    std::vector<uint16_t> ticks;
  };
  // 0x124 is the on bit of all three envelopes: 0x100, 0x20 and 0x04. An envelope without points
  // must be off even then. A distance of 0 counts as 1, which gives the ticks 0, 1 and 1 + 0x1FF =
  // 0x200. In 0xFE03 just 9 bits count, and they give 3.
  const Case cases[] = {
      {"all off", 0x000, {{0, 64}, {4, 64}}, false, false, false, false, {0, 4}},
      {"all on", 0x124, {{0, 64}, {4, 64}}, true, true, true, false, {0, 4}},
      {"volume loop only", 0x001, {{0, 64}, {4, 64}}, false, false, false, true, {0, 4}},
      {"on but no points", 0x124, {}, false, false, false, false, {}},
      {"a zero distance still moves on", 0x004, {{0, 64}, {0, 64}, {0x1FF, 64}}, true, false, false, false,
       {0, 1, 0x200}},
      {"only the low bit of the second byte counts", 0x004, {{0, 64}, {0xFE03, 64}}, true, false, false, false,
       {0, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ams2Writer w;
    Ams2Instrument ins;
    // The same points go to all three envelopes, so the case without points covers pan and pitch
    // too.
    ins.volume.points = ins.pan.points = ins.vibrato.points = c.points;
    ins.envelopeFlags = c.flags;
    ins.samples.push_back({.data = Bytes(10, 1)});
    w.instruments.push_back(ins);
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const SongInstrument &i = *l->GetInstrument(1);
    EXPECT_EQ(i.volumeEnvelope.IsEnabled(), c.volumeOn);
    EXPECT_EQ(i.panEnvelope.IsEnabled(), c.panOn);
    EXPECT_EQ(i.pitchEnvelope.IsEnabled(), c.pitchOn);
    EXPECT_EQ(i.volumeEnvelope.flags[EnvelopeFlags::Loop], c.volumeLoop);
    ASSERT_EQ(i.volumeEnvelope.pointCount, c.ticks.size());
    for (size_t k = 0; k < c.ticks.size(); k++) EXPECT_EQ(i.volumeEnvelope.ticks[k], c.ticks[k]);
  }
}

TEST(Ams2, DescriptionRuns) {
  struct Case {
    const char *what;
    // A run is 0xFF, the character, then the count. The stated unpacked length cuts a run that is
    // too long, and a run whose count is missing adds nothing.
    Bytes packed;
    uint32_t unpackedLength;
    std::string message;
  };
  const Case cases[] = {
      {"plain", {'a', 'b', 'c'}, 3, "abc"},
      {"a run", {'x', 0xFF, '-', 5, 'y'}, 7, "x-----y"},
      {"cut to the stated length", {0xFF, '=', 200}, 4, "===="},
      {"a run cut off at the end", {'a', 0xFF, 'b'}, 3, "a"},
      {"line feeds", {'a', '\n', 'b'}, 3, "a\rb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Replace the writer's empty description (11 header bytes just before the one order entry).
    Ams2Writer w;
    // Without patterns the order entry is the end of the file, which is what lets the description
    // header be found by counting back from there.
    w.patterns.clear();
    w.orders = {0};
    Bytes b = w.build();
    // 2 bytes for the order entry and 11 for the empty description header before it.
    const size_t at = b.size() - 2 - 11;
    quarvel_test::ByteWriter d;
    // The stored length includes the 11 header bytes: the 5 packed bytes of \"a run\" are stated
    // as 16. The unpacked length is the size of the text, 1 + 5 + 1 = 7 there.
    d.u32le(c.packed.size() + 11).u32le(c.unpackedLength).u8(1).u8(0).u8(1).raw(c.packed);
    b.erase(b.begin() + at, b.begin() + at + 11);
    b.insert(b.begin() + at, d.bytes.begin(), d.bytes.end());
    Loaded l = Load(b);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->m_SongMessage, c.message);
    // The order entry follows the description, so reading it correctly shows that the stored
    // length, and not the amount unpacked, moved the reader on.
    EXPECT_EQ(l->Order()[0], 0);
  }
}

TEST(AmsSound, BothGenerationsRenderAudibly) {
  AmsWriter extreme = BasicAms();
  // The 30-frame ramp is replaced by a wave that loops over its whole length, so the note sounds
  // on. The loop fields must change together with the data, as they still describe the ramp.
  extreme.samples[0].data = Wave8(400);
  extreme.samples[0].loopStart = 0;
  extreme.samples[0].loopEnd = 400;
  const struct {
    const char *what;
    Bytes file;
  } cases[] = {{"Extreme's Tracker", extreme.build()}, {"Velvet Studio", Ams2Song().build()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const float peak = RenderPeak(c.file, 44100);
    EXPECT_GT(peak, 0.01f);  // also fails for a NaN (-1)
    // The peak must not go beyond full scale.
    EXPECT_LE(peak, 1.0f);
  }
}

TEST(Ams2, SurvivesDamage) {
  const Ams2Writer w = Ams2Song();
  const Bytes song = w.build();
  SurvivesDamage(song, 7);
  // Counts the stored bytes, so a packed sample adds the size of its stream and not its unpacked
  // length.
  size_t sampleBytes = 0;
  for (const Ams2Instrument &ins : w.instruments) {
    for (const Ams2Sample &smp : ins.samples) sampleBytes += smp.data.size();
  }
  // Sample data ends the file, so the difference is where it begins. The 16 extra bytes extend the
  // byte-by-byte cuts into the first sample.
  SurvivesEveryCut(song, song.size() - sampleBytes + 16);
}

TEST(Ams2, AbsurdCountsAndLengths) {
  struct Case {
    const char *what;
    // A plain function pointer is enough, because the lambdas below capture nothing. Each gets a
    // fresh song, so the changes do not add up.
    void (*change)(Ams2Writer &);
  };
  const Case cases[] = {
      {"255 instruments stated", [](Ams2Writer &w) { w.numInstruments = 255; }},
      {"65535 patterns and orders stated", [](Ams2Writer &w) { w.numPatterns = w.numOrders = 0xFFFF; }},
      {"a huge sample length", [](Ams2Writer &w) { w.instruments[0].samples[0].length = 0xFFFFFFFF; }},
      {"a huge packed sample", [](Ams2Writer &w) { w.instruments[0].samples[1].length = 0x7FFFFFFF; }},
      {"a loop beyond the sample", [](Ams2Writer &w) { w.instruments[0].samples[0].loopEnd = 0xFFFFFFF0; }},
      {"a row count of 256", [](Ams2Writer &w) { w.patterns[0].rows = 256; }},
      {"255 envelope points", [](Ams2Writer &w) {
         // 252 points on top of the 3 already there make 255.
         for (int i = 0; i < 252; i++) w.instruments[0].volume.points.push_back({0x1FF, 200});
       }},
      {"a sample map beyond the instrument's samples", [](Ams2Writer &w) { w.instruments[0].sampleMap.fill(200); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ams2Writer w = Ams2Song();
    c.change(w);
    const Bytes b = w.build();
    Loaded l = Load(b);
    // Unlike the Extreme's Tracker cases, these must load: the damaged value is to be limited, not
    // the song refused.
    ASSERT_TRUE(l.ok);
    l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) {
      // No stored byte can give more than 255 sample bytes, so a larger sample must have been
      // sized by its stated length.
      EXPECT_LE(l->GetSample(s).GetSampleSizeInBytes(), b.size() * 256);
      EXPECT_LE(l->GetSample(s).loopEnd, l->GetSample(s).length);
    }
    for (INSTRUMENTINDEX i = 1; i <= l->GetNumInstruments(); i++) {
      const SongInstrument *ins = l->GetInstrument(i);
      if (ins == nullptr) continue;
      for (uint32_t n = 1; n <= NOTE_MAX; n++) EXPECT_LE(quarvel_test::SampleForNote(*ins, n), l->GetNumSamples());
      // The surplus points have to be dropped, as the envelope has room for MAX_ENVPOINTS.
      EXPECT_LE(ins->volumeEnvelope.pointCount, MAX_ENVPOINTS);
    }
  }
}

TEST(Ams2, PackedSampleIsBoundByWhatItsRunsCanGive) {
  // A run takes three stream bytes for at most 255 sample bytes, so a stream of P bytes gives at
  // most P / 3 x 255 + P mod 3 bytes however long its sample claims to be. Both readers.
  for (const size_t packedBytes : {size_t{3}, size_t{4}, size_t{5}, size_t{100}, size_t{3001}}) {
    // The stream header is 9 bytes: the packed size goes in at offset 4 and the run marker is the
    // last byte.
    Bytes stream(9, 0);
    stream[8] = 0xE7;  // pack byte
    // The filler takes the marker's value 0xE7 first at i = 110 (110 x 37 + 1 = 4071, low byte
    // 0xE7). The four short streams therefore hold no run, and the 3001-byte one does.
    for (size_t i = 0; i < packedBytes; i++) stream.push_back(static_cast<uint8_t>(i * 37 + 1));
    const uint32_t len = static_cast<uint32_t>(packedBytes);
    std::memcpy(stream.data() + 4, &len, 4);
    // 5 bytes allow one run and two single bytes, 255 + 2 = 257; 3001 bytes allow 1000 x 255 + 1 =
    // 255001.
    const uint64_t most = packedBytes / 3 * 255 + packedBytes % 3;
    SCOPED_TRACE(packedBytes);
    {
      AmsWriter w;
      w.samples.push_back({.name = "greedy", .data = stream, .length = 0x7FFFFFF, .flags = 0x80});
      Loaded l = Load(w.build());
      ASSERT_TRUE(l.ok);
      EXPECT_LE(l->GetSample(1).length, most);
    }
    {
      Ams2Writer w = Ams2Song();
      // Replaces the drum's sample, which is number 3 in the song and the last one, so the numbers
      // of the others do not move.
      w.instruments[2].samples[0] = {.name = "greedy", .data = stream, .length = 0x7FFFFFF, .flags = 0x80};
      Loaded l = Load(w.build());
      ASSERT_TRUE(l.ok);
      EXPECT_LE(l->GetSample(3).length, most);
      // Without this, dropping the sample altogether would pass the limit above.
      EXPECT_GT(l->GetSample(3).length, 0u);
    }
  }
}
