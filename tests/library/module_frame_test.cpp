// The module interface over songs built in memory: controls, render parameters, metadata, state
// queries, cell texts, subsongs, seeking and rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "library/module_core.h"
#include "quarvel/exception.hpp"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;
using quarvel::module_core;
using quarvel_test::CellSpec;
using quarvel_test::SongBuilder;

namespace {

// One 64-row pattern at speed 6, tempo 125: 7.68 seconds.
SongBuilder SimpleSong(ModuleType type = ModuleType::MOD) {
  // At tempo 125 a tick lasts 2.5 / 125 = 0.02 s, so a row of 6 ticks takes 0.12 s and 64 rows
  // take 7.68 s. The loop spans the whole sample, which keeps the single note sounding to the end
  // of the song.
  SongBuilder b(type, 4);
  b.speed(6).tempo(125).sample(1, {.length = 2000, .loopEnd = 2000, .loop = true}).pattern(0, 64, {{0, 0, 61, 1}});
  return b;
}

// Members are built in the order of declaration and destroyed in reverse. The log has to stay
// ahead of the core, whose constructor receives it.
struct Module {
  explicit Module(std::unique_ptr<CSoundFile> song, const std::map<std::string, std::string> &ctls = {})
      : core(std::move(song), log, ctls) {}
  std::ostringstream log;
  module_core core;
  CSoundFile &song() { return core.sound_file(); }
};

// Gives the message of a quarvel::exception, or "(no error)" when the call returns, so that
// success and failure fit in one table of expected strings. Other exception types pass through and
// fail the test.
std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const quarvel::exception &e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// ---------------------------------------------------------------- controls

TEST(ModuleControls, ValuesAndErrors) {
  Module m(SimpleSong().build());
  struct Case {
    std::string key, value, error;
  };
  // One module takes the cases in turn, so a rejected control must leave it usable for the next. A
  // trailing "!" or "?" is a marker and not part of the key: a lone "!" counts as an empty key,
  // and "?" silences the error for an unknown one. The upper limit of the tempo factor is
  // inclusive, as 4 passes and 4.0001 does not, while 0 is already refused.
  const std::vector<Case> cases = {
      {"", "1", "empty ctl: := 1"},
      {"!", "x", "empty ctl: := x"},
      {"no.such", "1", "unknown ctl: no.such := 1"},
      {"no.such!", "1", "unknown ctl: no.such := 1"},
      {"no.such?", "1", "(no error)"},
      {"play.tempo_factor", "4", "(no error)"},
      {"play.tempo_factor", "4.0001", "invalid tempo factor"},
      {"play.tempo_factor", "0", "invalid tempo factor"},
      {"play.tempo_factor", "-1", "invalid tempo factor"},
      {"play.tempo_factor", "fast", "invalid tempo factor"},
      {"play.pitch_factor", "0.5", "(no error)"},
      {"play.pitch_factor", "5", "invalid pitch factor"},
      {"play.pitch_factor", "", "invalid pitch factor"},
      {"dither", "3", "(no error)"},
      {"load.skip_samples", "1", "(no error)"},
      {"Load.skip_samples", "1", "unknown ctl: Load.skip_samples := 1"},  // keys are case-sensitive
  };
  for (const auto &c : cases)
    EXPECT_EQ(ErrorOf([&] { m.core.set_control(c.key, c.value); }), c.error) << c.key << " := " << c.value;
}

TEST(ModuleControls, FactorsAreStoredAsFixedPoint) {
  Module m(SimpleSong().build());
  m.core.set_control("play.tempo_factor", "2");
  // The tempo factor is stored as a reciprocal, 65536 / 2 = 32768, so a faster song has a smaller
  // number. The pitch factor below is stored directly, 1.5 * 65536 = 98304.
  EXPECT_EQ(m.song().m_TempoFactor, 32768u);
  m.core.set_control("play.tempo_factor", "3");
  EXPECT_EQ(m.song().m_TempoFactor, 21845u);  // 65536 / 3 = 21845.33
  m.core.set_control("play.pitch_factor", "1.5");
  EXPECT_EQ(m.song().m_PitchFactor, 98304u);
  // A rejected value changes nothing.
  EXPECT_EQ(ErrorOf([&] { m.core.set_control("play.pitch_factor", "9"); }), "invalid pitch factor");
  EXPECT_EQ(m.song().m_PitchFactor, 98304u);
  // Read from the start of the text in the classic locale.
  m.core.set_control("play.pitch_factor", "2.0 and more");
  // Parsing stops after the number and ignores the rest: 2.0 * 65536 = 131072. Text that does not
  // begin with a number is an error, as "fast" shows above.
  EXPECT_EQ(m.song().m_PitchFactor, 131072u);
}

TEST(ModuleControls, InitialControlsActAfterLoading) {
  // The tempo factor is ignored before loading and applied on the second pass.
  Module m(SimpleSong().build(), {{"play.tempo_factor", "2"}, {"unknown.key", "1"}});
  // The unmarked unknown key beside it is passed over without an error.
  EXPECT_EQ(m.song().m_TempoFactor, 32768u);
  std::ostringstream log;
  // A known key with a bad value is not forgiven as an unknown key is: the constructor throws and
  // no core comes into being.
  EXPECT_EQ(ErrorOf([&] { module_core c(SimpleSong().build(), log, {{"play.tempo_factor", "8"}}); }),
            "invalid tempo factor");
}

// ---------------------------------------------------------------- render parameters

TEST(ModuleRenderParameters, StereoSeparation) {
  Module m(SimpleSong().build());
  EXPECT_EQ(m.song().m_MixerSettings.stereoSeparation, 128);
  // The percentage is scaled so that 100 becomes 128: 50 gives 64, and 101 gives 129.28, kept as
  // 129. Negative values and values above 100 are scaled in the same way and not clamped in the
  // tested range.
  const std::vector<std::pair<int, int>> cases = {{50, 64}, {101, 129}, {100, 128}, {0, 0}, {200, 256}, {-50, -64}};
  for (auto [percent, stored] : cases) {
    m.core.set_render_parameter(2, percent);
    EXPECT_EQ(m.song().m_MixerSettings.stereoSeparation, stored) << percent;
  }
}

TEST(ModuleRenderParameters, FilterLengthSelectsInterpolation) {
  Module m(SimpleSong().build());
  // The taps fall into bands: 1 and 2 have a mode each, 3 to 7 share mode 2, and 8 or more use
  // mode 3. Zero is no error and picks the same mode as the longest filters.
  const std::vector<std::pair<int, uint32_t>> cases = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {7, 2},
                                                       {8, 3}, {9, 3}, {0, 3}, {64, 3}};
  for (auto [taps, mode] : cases) {
    m.core.set_render_parameter(3, taps);
    EXPECT_EQ(m.song().GetResamplerSettings().mode, mode) << taps;
    EXPECT_DOUBLE_EQ(m.song().GetResamplerSettings().cutoff, 0.97);
    EXPECT_EQ(m.song().GetResamplerSettings().windowType, 7);
  }
  EXPECT_EQ(ErrorOf([&] { m.core.set_render_parameter(3, -1); }), "negative filter length");
  // Still the mode set by the last case of the loop, 64 taps, because the rejected length changed
  // nothing.
  EXPECT_EQ(m.song().GetResamplerSettings().mode, 3u);
}

TEST(ModuleRenderParameters, RampingStrength) {
  Module m(SimpleSong().build());
  // A positive value counts milliseconds, so 2 becomes 2000 microseconds in both directions. Zero
  // and -2 turn ramping off, whereas -1 is a special case with different times up and down.
  const std::vector<std::tuple<int, int, int>> cases = {
      {2, 2000, 2000}, {-2, 0, 0}, {0, 0, 0}, {-1, 363, 952}, {10, 10000, 10000}};
  for (auto [value, up, down] : cases) {
    m.core.set_render_parameter(4, value);
    EXPECT_EQ(m.song().m_MixerSettings.rampUpMicroseconds, up) << value;
    EXPECT_EQ(m.song().m_MixerSettings.rampDownMicroseconds, down) << value;
  }
}

TEST(ModuleRenderParameters, GainAndUnknownIds) {
  Module m(SimpleSong().build());
  // The ids used by these tests run from 1 to 4; 0 and 5 lie just outside on either side.
  EXPECT_EQ(ErrorOf([&] { m.core.set_render_parameter(0, 1); }), "unknown render param");
  EXPECT_EQ(ErrorOf([&] { m.core.set_render_parameter(5, 1); }), "unknown render param");
  EXPECT_EQ(ErrorOf([&] { m.core.set_render_parameter(1, -600); }), "(no error)");
}

// ---------------------------------------------------------------- metadata

TEST(ModuleMetadata, TitleEncodingFollowsTheSongType) {
  struct Case {
    ModuleType type;
    std::string utf8;
  };
  // Each song stores the same two bytes, so only the type decides how 0x81 is read. Code page 437
  // has a letter there, U+00FC, or C3 BC in UTF-8. ISO-8859-1 maps the byte to U+0081, or C2 81.
  // ASCII has no such character, which gives the replacement character U+FFFD, or EF BF BD.
  const std::vector<Case> cases = {
      {ModuleType::S3M, "a\xC3\xBC"},       // code page 437
      {ModuleType::QVLM, "a\xC2\x81"},      // Windows-1252, unassigned byte kept
      {ModuleType::MOD, "a\xC2\x81"},       // ISO-8859-1
      {ModuleType::PLM, "a\xEF\xBF\xBD"},   // US-ASCII
  };
  for (const auto &c : cases) {
    Module m(SimpleSong(c.type).configure([](CSoundFile &s) { s.m_SongName = "a\x81"; }).build());
    EXPECT_EQ(m.core.metadata_value("title"), c.utf8) << static_cast<uint32_t>(c.type);
  }
}

TEST(ModuleMetadata, MessageFallsBackToInstrumentThenSampleNames) {
  {
    Module m(SimpleSong().configure([](CSoundFile &s) { s.m_SongMessage = "line one\rline two"; }).build());
    // The stored carriage return comes out as a newline, and with a message of its own the song
    // gives the same text for both keys.
    EXPECT_EQ(m.core.metadata_value("message"), "line one\nline two");
    EXPECT_EQ(m.core.metadata_value("message_raw"), "line one\nline two");
  }
  {
    SongBuilder b = SimpleSong();
    b.sample(2, {.length = 10, .name = "second"});
    Module m(b.configure([](CSoundFile &s) { s.SetSampleName(1, "first"); }).build());
    // Every name in the fallback is followed by a newline, the last included. The raw key below
    // never falls back, so a caller can tell a real message from a list of names.
    EXPECT_EQ(m.core.metadata_value("message"), "first\nsecond\n");
    EXPECT_EQ(m.core.metadata_value("message_raw"), "");
  }
  {
    SongBuilder b(ModuleType::IT, 4);
    b.sample(1, {.length = 10, .name = "sample name"})
        .instrument(1, 1, [](SongInstrument &i) { std::strcpy(i.name, "lead"); })
        .instrument(2, 1)
        .pattern(0, 64);
    Module m(b.build());
    // Instrument names win over the sample name once the song has instruments. The unnamed second
    // instrument still takes up a line, hence the second newline.
    EXPECT_EQ(m.core.metadata_value("message"), "lead\n\n");
  }
  {
    // No names at all: nothing.
    SongBuilder b(ModuleType::MOD, 4);
    b.sample(1, {.length = 10}).pattern(0, 64);
    Module m(b.build());
    // One unnamed sample would make a lone newline under the rule above; when no name is set at
    // all the result is empty instead.
    EXPECT_EQ(m.core.metadata_value("message"), "");
  }
}

TEST(ModuleMetadata, KeysAndPlainFields) {
  Module m(SimpleSong().configure([](CSoundFile &s) {
    s.m_SongArtist = "Art\xC3\xAFst";
    s.m_MadeWithTracker = "ProTracker";
  }).build());
  // Called on the class, without a song. Comparing vectors fixes the order of the keys as well as
  // their names.
  EXPECT_EQ(module_core::metadata_keys(),
            (std::vector<std::string>{"type", "type_long", "container", "container_long", "tracker", "artist", "title",
                                      "date", "message", "message_raw", "warnings"}));
  EXPECT_EQ(m.core.metadata_value("type"), "mod");
  EXPECT_FALSE(m.core.metadata_value("type_long").empty());
  EXPECT_EQ(m.core.metadata_value("container"), "");
  EXPECT_EQ(m.core.metadata_value("tracker"), "ProTracker");
  // The artist is already UTF-8 and passes unchanged, unlike the title, whose bytes are converted
  // according to the song type.
  EXPECT_EQ(m.core.metadata_value("artist"), "Art\xC3\xAFst");
  EXPECT_EQ(m.core.metadata_value("date"), "");
  EXPECT_EQ(m.core.metadata_value("warnings"), "");
  // An unknown key yields an empty string here, where an unknown control is an error.
  EXPECT_EQ(m.core.metadata_value("no such key"), "");
}

TEST(ModuleMetadata, LoaderMessagesReachTheLogAndTheWarnings) {
  // These messages exist before the core does, as when a loader has collected them; the
  // constructor takes them over and replays them into the log.
  quarvel::loader_log messages;
  messages.AddToLog(LogInformation, L"first remark");
  messages.AddToLog(LogWarning, L"sample \u00fc is damaged");
  messages.AddToLog(LogError, L"third");
  std::ostringstream log;
  module_core core(SimpleSong().build(), log, {}, messages);
  // The warnings are joined with newlines between them and none at the end, while the log ends
  // each line with one.
  EXPECT_EQ(core.metadata_value("warnings"), "info: first remark\nwarning: sample \xC3\xBC is damaged\nerror: third");
  EXPECT_EQ(log.str(), "info: first remark\nwarning: sample \xC3\xBC is damaged\nerror: third\n");
  // Messages after loading go to the log only.
  core.sound_file().AddToLog(LogDebug, L"later");
  EXPECT_EQ(core.metadata_value("warnings").find("later"), std::string::npos);
  EXPECT_NE(log.str().find("debug: later\n"), std::string::npos);
}

// ---------------------------------------------------------------- state queries and cells

TEST(ModuleState, CountsAndPatternRows) {
  SongBuilder b(ModuleType::S3M, 6);
  // The trailing stop markers do not count towards the orders, but the skip marker inside the list
  // does, which leaves 4. The pattern count reaches up to the highest used index, so patterns 0
  // and 3 make 4 with two empty slots between them.
  b.sample(1, {.length = 100}).pattern(0, 64).pattern(3, 32).orders({3, 0, ORDER_SKIP, 0, ORDER_STOP, ORDER_STOP});
  Module m(b.build());
  EXPECT_EQ(m.core.channel_count(), 6);
  EXPECT_EQ(m.core.order_count(), 4);
  EXPECT_EQ(m.core.pattern_count(), 4);
  EXPECT_EQ(m.core.pattern_rows(3), 32);
  EXPECT_EQ(m.core.pattern_rows(1), 0);  // empty slot
  EXPECT_EQ(m.core.pattern_rows(-1), 0);
  EXPECT_EQ(m.core.pattern_rows(70000), 0);
  EXPECT_EQ(m.core.sample_count(), 1);
  EXPECT_EQ(m.core.instrument_count(), 0);
  // Channels run from 0 to 5 here; an index on either side reads as silence and does not throw.
  EXPECT_FLOAT_EQ(m.core.channel_level_left(-1), 0.0f);
  EXPECT_FLOAT_EQ(m.core.channel_level_right(6), 0.0f);
}

TEST(ModuleState, CellTexts) {
  SongBuilder b(ModuleType::S3M, 4);
  // Notes count from 1 with twelve to the octave: 61 is (61 - 1) / 12 = octave 5 with remainder 0,
  // a C, and 120 is octave 9 with remainder 11, a B. Volume 0x40 is printed in hexadecimal, as
  // v40.
  b.sample(1, {.length = 100})
      .pattern(0, 64,
               {{.row = 0, .channel = 0, .note = 61, .instr = 1, .volcmd = VolumeCommand::Volume, .vol = 0x40,
                 .effect = EffectCommand::Speed, .param = 0x0F},
                {.row = 1, .channel = 1, .note = NOTE_NOTECUT},
                {.row = 2, .channel = 2, .note = NOTE_KEYOFF},
                {.row = 3, .channel = 3, .note = 120}});
  Module m(b.build());
  struct Case {
    int row, channel;
    std::size_t width;
    bool pad;
    std::string text;
  };
  // A full cell is 13 characters wide. A field that does not fit is left out whole and not cut: at
  // width 8 the volume would end at character 9, so two spaces stand in its place. Padding fills
  // up to the width, and without it no trailing spaces remain, which is why width 4 gives just the
  // note. Rows and channels outside the pattern count as empty text, padded if asked.
  const std::vector<Case> cases = {
      {0, 0, 13, true, "C-5 01v40 A0F"},
      {0, 0, 9, true, "C-5 01v40"},
      {0, 0, 8, true, "C-5 01  "},
      {0, 0, 4, false, "C-5"},
      {0, 0, 20, true, "C-5 01v40 A0F       "},
      {0, 0, 20, false, "C-5 01v40 A0F"},
      {1, 1, 13, true, "^^^ .. .. ..."},
      {2, 2, 3, true, "==="},
      {3, 3, 3, true, "B-9"},
      {4, 0, 13, true, "... .. .. ..."},
      {64, 0, 5, true, "     "},   // row outside the pattern
      {0, 4, 5, false, ""},         // channel outside
  };
  for (const auto &c : cases)
    EXPECT_EQ(m.core.format_cell(0, c.row, c.channel, c.width, c.pad), c.text) << c.row << "/" << c.channel;
  // Pattern 1 does not exist, and the result is again blanks of the requested width, not dots.
  EXPECT_EQ(m.core.format_cell(1, 0, 0, 6, true), "      ");
}

// ---------------------------------------------------------------- subsongs, seeking, rendering

TEST(ModuleSubsongs, ChoosingAndDurations) {
  // Three subsongs separated by stop markers: 64, 32 and 16 rows at speed 6, tempo 125.
  SongBuilder b(ModuleType::S3M, 4);
  // With 0.12 s to a row the three parts last 7.68, 3.84 and 1.92 s. The stop markers take up
  // orders 1 and 3, so the subsongs start at orders 0, 2 and 4.
  b.speed(6).tempo(125).sample(1, {.length = 100}).pattern(0, 64).pattern(1, 32).pattern(2, 16)
      .orders({0, ORDER_STOP, 1, ORDER_STOP, 2});
  Module m(b.build());
  EXPECT_NEAR(m.core.duration_seconds(), 7.68, 1e-6);
  // Valid numbers are 0 to 2, plus -1 for all subsongs in a row; 3 and -2 are the nearest values
  // outside.
  EXPECT_EQ(ErrorOf([&] { m.core.choose_subsong(3); }), "invalid subsong");
  EXPECT_EQ(ErrorOf([&] { m.core.choose_subsong(-2); }), "invalid subsong");
  m.core.choose_subsong(1);
  EXPECT_NEAR(m.core.duration_seconds(), 3.84, 1e-6);
  EXPECT_EQ(m.core.position_seconds(), 0.0);
  m.core.choose_subsong(-1);
  EXPECT_NEAR(m.core.duration_seconds(), 7.68 + 3.84 + 1.92, 1e-6);
  EXPECT_TRUE(m.song().m_SongFlagSet[SongFlags::PlayAllSubsongs]);

  // 9 seconds is 1.32 s into the second subsong (order 2), at a row boundary of 0.12 s rows.
  EXPECT_EQ(m.core.seek_seconds(9.0), 9.0);
  EXPECT_EQ(m.core.current_order(), 2);
  // 9.0 - 7.68 = 1.32 s, and 1.32 / 0.12 = row 11.
  EXPECT_EQ(quarvel_test::playback(m.song()).nextRow, 11u);
  EXPECT_EQ(m.core.seek_seconds(12.0), 12.0);
  EXPECT_EQ(m.core.current_order(), 4);
  // 12.0 - 7.68 - 3.84 = 0.48 s into the third subsong, which is row 4.
  EXPECT_EQ(quarvel_test::playback(m.song()).nextRow, 4u);
}

TEST(ModuleSeeking, OrderAndRow) {
  SongBuilder b(ModuleType::S3M, 4);
  b.speed(6).tempo(125).sample(1, {.length = 100}).pattern(0, 64).pattern(1, 32).orders({0, ORDER_SKIP, 1});
  Module m(b.build());
  // The skipped order takes no time: 64 rows of the first pattern and 10 of the second make 8.88
  // s. The loop below depends on this seek, since it checks that the position stays there.
  EXPECT_NEAR(m.core.seek_order_row(2, 10), 7.68 + 1.2, 1e-6);
  // Out of range: an error, and nothing changes.
  for (auto [order, row] : {std::pair{3, 0}, {2, 32}, {-1, 0}, {2, -1}}) {
    EXPECT_THROW(m.core.seek_order_row(order, row), quarvel::invalid_position) << order << "/" << row;
    EXPECT_NEAR(m.core.position_seconds(), 8.88, 1e-6);
    EXPECT_EQ(m.song().m_Playback.nextOrder, 2u);
  }
  // ErrorOf catches only quarvel::exception, so this also requires invalid_position to derive from
  // it.
  EXPECT_EQ(ErrorOf([&] { m.core.seek_order_row(3, 0); }), "invalid order or row");
  // A marker at the order: the row is taken as 0.
  EXPECT_NEAR(m.core.seek_order_row(1, 40), 7.68, 1e-6);
  EXPECT_NEAR(m.core.seek_order_row(0, 0), 0.0, 1e-6);
}

TEST(ModuleSeeking, BeyondTheEndAndNegativeTimes) {
  Module m(SimpleSong().build());
  EXPECT_NEAR(m.core.seek_seconds(100.0), 7.68, 1e-6);
  // A time inside the song lands on the start of the row (0.12 s) that holds it; a row start
  // is returned exactly.
  struct Case {
    double t, start;
  };
  // Times round down to a row: 1.0 / 0.12 = 8.33 gives row 8 at 0.96 s, and 5.5 / 0.12 = 45.83
  // gives row 45 at 5.4 s.
  for (const Case &c : {Case{0.0, 0.0}, Case{1.0, 0.96}, Case{3.84, 3.84}, Case{5.5, 5.4}}) {
    const double p = m.core.seek_seconds(c.t);
    if (c.t == c.start)
      EXPECT_EQ(p, c.t);
    else
      EXPECT_NEAR(p, c.start, 1e-9) << c.t;
    EXPECT_EQ(p, m.core.position_seconds());
  }
  // A negative time, like one beyond the end, leaves the module at the end of the song.
  EXPECT_NEAR(m.core.seek_seconds(-1.0), 7.68, 1e-9);
}

TEST(ModuleRendering, NullBuffersAndZeroCounts) {
  Module m(SimpleSong().build());
  std::vector<float> l(64), r(64);
  float *const ok[2] = {l.data(), r.data()};
  // Only the second buffer is absent, so checking the first pointer alone would not be enough.
  float *const missing[2] = {l.data(), nullptr};
  EXPECT_EQ(ErrorOf([&] { m.core.render(48000, 16, missing, 2); }), "null pointer");
  std::int16_t *const none[1] = {nullptr};
  EXPECT_EQ(ErrorOf([&] { m.core.render(48000, 16, none, 1); }), "null pointer");
  // Count 0 renders nothing but takes over the new rate and channel count.
  EXPECT_EQ(m.core.render(22050, 0, ok, 2), 0u);
  EXPECT_EQ(m.song().m_MixerSettings.sampleRate, 22050u);
  // No tick has been processed, so the note in the first row has not started and the clock has not
  // moved.
  EXPECT_EQ(m.core.active_voice_count(), 0);
  EXPECT_EQ(m.core.position_seconds(), 0.0);
}

TEST(ModuleRendering, PlaysToTheEndAndAgainAfterASeek) {
  Module m(SimpleSong().build());
  std::vector<std::int16_t> l(4800), r(4800);
  std::int16_t *const out[2] = {l.data(), r.data()};
  std::size_t total = 0;
  bool audible = false;
  // The bound of 100 blocks of 0.1 s, 10 s in all, exceeds the length of the song and ends the
  // loop even if rendering never stops by itself. A block shorter than requested marks the end.
  for (int i = 0; i < 100; i++) {
    const std::size_t n = m.core.render(48000, l.size(), out, 2);
    for (std::size_t k = 0; k < n; k++)
      audible = audible || l[k] != 0 || r[k] != 0;
    total += n;
    if (n < l.size())
      break;
  }
  EXPECT_TRUE(audible);
  // The looped sample never runs out, so its voice is still active after the song has ended.
  EXPECT_GT(m.core.active_voice_count(), 0);
  // 7.68 s of song plus a short fade at its end.
  EXPECT_GE(total, static_cast<std::size_t>(7.68 * 48000));
  EXPECT_LT(total, static_cast<std::size_t>((7.68 + 0.11) * 48000));
  // The position includes the fade, as it follows the frames handed out and not the rows played.
  EXPECT_NEAR(m.core.position_seconds(), total / 48000.0, 1e-6);
  // Once the end is reached, further calls give nothing until a seek starts the song again.
  EXPECT_EQ(m.core.render(48000, l.size(), out, 2), 0u);
  m.core.seek_order_row(0, 0);
  // Clearing the buffer first makes sure that the non-zero samples counted below come from the new
  // rendering.
  std::fill(l.begin(), l.end(), 0);
  EXPECT_EQ(m.core.render(48000, l.size(), out, 2), l.size());
  EXPECT_NE(std::count(l.begin(), l.end(), 0), static_cast<std::ptrdiff_t>(l.size()));
  // The rate may change from one call to the next.
  EXPECT_EQ(m.core.render(8000, 800, out, 2), 800u);
  EXPECT_EQ(m.song().m_MixerSettings.sampleRate, 8000u);
}

TEST(ModuleRendering, GainAndSeparationReachTheOutput) {
  // Each variant gets a fresh module and applies its setting before the first render, so the
  // outputs start from the same state and differ only through that setting.
  auto render = [](const std::function<void(module_core &)> &setup) {
    SongBuilder b = SimpleSong();
    b.channel(0, 0);  // hard left
    Module m(b.build());
    setup(m.core);
    std::vector<float> l(4096), r(4096);
    float *const out[2] = {l.data(), r.data()};
    // 4096 frames at 44100 Hz are about 0.093 s, less than one row.
    EXPECT_EQ(m.core.render(44100, l.size(), out, 2), l.size());
    return std::make_pair(l, r);
  };
  const auto plain = render([](module_core &) {});
  // Gain is given in hundredths of a decibel: -602 is -6.02 dB, and 10^(-6.02 / 20) is very nearly
  // 0.5, the ratio of the peaks checked below.
  const auto quieter = render([](module_core &c) { c.set_render_parameter(1, -602); });
  const auto mono = render([](module_core &c) { c.set_render_parameter(2, 0); });
  float peak = 0, quietPeak = 0;
  for (std::size_t i = 0; i < plain.first.size(); i++) {
    peak = std::max(peak, std::abs(plain.first[i]));
    quietPeak = std::max(quietPeak, std::abs(quieter.first[i]));
  }
  // The first row sounds from the first tick on.
  ASSERT_GT(peak, 0.01f);
  EXPECT_NEAR(quietPeak / peak, 0.5, 0.001);
  // A hard-left voice: separate channels at 100 %, identical ones at 0 %.
  EXPECT_NE(plain.first, plain.second);
  EXPECT_EQ(mono.first, mono.second);
}
