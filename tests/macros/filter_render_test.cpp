// End to end: macro commands and instrument filter settings make a voice sound through the
// resonant filter. White noise goes in; the energy in a band of the rendered output tells what
// the filter let through.
#include <cstring>
#include <functional>

#include "macros/macros_support.hpp"

using namespace macros_test;

namespace {

constexpr double kRate = 44100;
constexpr uint32_t kWindowStart = 4096;  // past the note's start and the macros' rows
constexpr uint32_t kWindow = 2048;

struct Bands {
  double low;   // 20 ... 150 Hz
  double high;  // 5 ... 20 kHz
};

// Noise played at its own rate (one sample frame per output frame) on one IT channel, one tick
// per row; `configure` adds the filter control under test.
Bands Render(const std::function<void(SongBuilder&)>& configure) {
  SongBuilder b(ModuleType::IT, 1);
  b.speed(1).tempo(125);
  b.sample(1, {.length = 16384, .loopEnd = 16384, .loop = true, .is16Bit = true, .c5Speed = 44100,
               .values = Noise(16384)});
  b.pattern(0, 64, {Note(0, 61, 1)});
  if (configure) configure(b);
  Player p(b);
  const std::vector<float> out = p.RenderLeft(kWindowStart + kWindow);
  EXPECT_EQ(out.size(), size_t(kWindowStart + kWindow));
  const std::vector<float> window(out.begin() + kWindowStart, out.end());
  return {BandEnergy(window, kRate, 20, 150), BandEnergy(window, kRate, 5000, 20000)};
}

}  // namespace

TEST(FilterRender, LowCutoffRemovesTheHighFrequencies) {
  const Bands open = Render({});
  ASSERT_GT(open.high, 0.0);
  ASSERT_GT(open.low, 0.0);

  const struct {
    const char* name;
    std::function<void(SongBuilder&)> configure;
  } cases[] = {
      {"Z10 on the note's row",
       [](SongBuilder& b) { b.pattern(0, 64, {Note(0, 61, 1, Cmd::MidiMacro, 0x10)}); }},
      {"Z10 on a later row", [](SongBuilder& b) { b.pattern(0, 64, {Note(0, 61, 1), Fx(2, Cmd::MidiMacro, 0x10)}); }},
      {"smooth macro", [](SongBuilder& b) { b.pattern(0, 64, {Note(0, 61, 1), Fx(2, Cmd::SmoothMidiMacro, 0x10)}); }},
      {"instrument cutoff",
       [](SongBuilder& b) { b.instrument(1, 1, [](SongInstrument& ins) { ins.cutoff = 0x80 | 0x10; }); }},
  };
  for (const auto& c : cases) {
    const Bands filtered = Render(c.configure);
    // Two poles at about 200 Hz: some 50 dB down from 5 kHz on, the bass as it was.
    EXPECT_LT(filtered.high, open.high * 1e-4) << c.name;
    EXPECT_GT(filtered.low, open.low * 0.5) << c.name;
    EXPECT_LT(filtered.low, open.low * 2.0) << c.name;
  }
}

TEST(FilterRender, HighPassModeRemovesTheBass) {
  const Bands open = Render({});
  // Z90 selects high-pass (a fixed macro set for it), Z40 then puts the cutoff at about 830 Hz.
  const Bands filtered = Render([](SongBuilder& b) {
    b.configure([](CSoundFile& s) { std::strcpy(s.m_Macros.Fixed(0x10), "F0F00210"); });
    b.pattern(0, 64, {Note(0, 61, 1, Cmd::MidiMacro, 0x90), Fx(1, Cmd::MidiMacro, 0x40)});
  });
  EXPECT_LT(filtered.low, open.low * 0.05);
  EXPECT_GT(filtered.high, open.high * 0.6);
}

TEST(FilterRender, OpenCutoffWithoutResonanceSwitchesTheFilterOffOnTheNextNote) {
  // Z7F opens the filter fully. Without a note in its cell the old coefficients stay; the next
  // note starts without a filter and sounds with all its high frequencies again.
  Player p(SongBuilder(ModuleType::IT, 1)
               .speed(1)
               .tempo(125)
               .sample(1, {.length = 16384, .loopEnd = 16384, .loop = true, .is16Bit = true, .c5Speed = 44100,
                           .values = Noise(16384)})
               .pattern(0, 64, {Note(0, 61, 1, Cmd::MidiMacro, 0x10), Fx(1, Cmd::MidiMacro, 0x7F), Note(2, 61, 1)}));
  p.RenderLeft(882 * 2);  // rows 0 and 1
  EXPECT_EQ(p.voice().cutoff, 127);
  EXPECT_TRUE(p.voice().flags[VoiceFlags::Filter]);
  const std::vector<float> out = p.RenderLeft(256 + kWindow);  // row 2 on
  EXPECT_FALSE(p.voice().flags[VoiceFlags::Filter]);
  ASSERT_EQ(out.size(), size_t(256 + kWindow));
  const std::vector<float> window(out.begin() + 256, out.end());
  const Bands open = Render({});
  EXPECT_GT(BandEnergy(window, kRate, 5000, 20000), open.high * 0.5);
}
