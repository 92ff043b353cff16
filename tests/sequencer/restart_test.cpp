// Starting over through the module interface: what a return to the song start or the step into
// the next subsong keeps of the voices.
#include <cstring>
#include <functional>
#include <sstream>

#include "common/engine_access.hpp"
#include "library/module_core.h"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

using quarvel::module_core;

constexpr std::size_t kTickFrames = 960;  // speed 3, tempo 125 at 48 kHz

struct Module {
  explicit Module(std::unique_ptr<CSoundFile> song) : core(std::move(song), log, {}) {}
  std::ostringstream log;
  module_core core;
  CSoundFile& song() { return core.sound_file(); }

  std::size_t Render(std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    float* const out[2] = {l.data(), r.data()};
    return core.render(48000, frames, out, 2);
  }
  std::size_t RenderToTheEnd() {
    std::size_t total = 0;
    for (int i = 0; i < 1000; i++) {
      const std::size_t n = Render(4800);
      total += n;
      if (n == 0) break;
    }
    return total;
  }
};

// Two subsongs of the same pattern: row 0 plays a note with the parametered macro command, row 1
// selects parametered macro 1 (resonance) on channel 0. Macro 0 is the default cutoff macro.
std::unique_ptr<CSoundFile> MacroSong() {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(3).tempo(125);
  b.sample(1, {.length = 20000, .loopEnd = 20000, .loop = true});
  b.instrument(1, 1);
  b.pattern(0, 2,
            {{.row = 0, .channel = 0, .note = 61, .instr = 1, .effect = Cmd::MidiMacro, .param = 0x10},
             Fx(1, 0, Cmd::S3mExtended, 0xF1)});
  b.orders({0, ORDER_STOP, 0});
  b.configure([](CSoundFile& s) { std::strcpy(s.m_Macros.Parametered(1), "F0F001z"); });
  return b.build();
}

TEST(Restart, TheSelectedMacroSurvivesAFullVoiceReset) {
  struct Case {
    const char* name;
    std::function<void(Module&)> startOver;
  };
  const Case cases[] = {
      {"seek back to the start",
       [](Module& m) {
         m.core.choose_subsong(0);
         m.RenderToTheEnd();
         m.core.seek_order_row(0, 0);
       }},
      {"next subsong",
       [](Module& m) {
         m.core.choose_subsong(-1);
         ASSERT_EQ(m.Render(2 * 3 * kTickFrames), 2 * 3 * kTickFrames);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(MacroSong());
    c.startOver(m);
    // The first tick of row 0 again: the command now sends the selected resonance macro.
    ASSERT_EQ(m.Render(16), 16u);
    const VoiceState& v = quarvel_test::playback(m.song()).voices[0];
    EXPECT_EQ(v.selectedMacro, 1);
    EXPECT_EQ(v.resonance, 0x10);
    EXPECT_EQ(v.cutoff, 127) << "the reset voice went back to the cutoff macro";
  }
}

// A song whose playing changes what the song start resets: speed, tempo, global volume,
// channel volume, pan, a pattern loop and a pattern delay.
std::unique_ptr<CSoundFile> ChangingSong() {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(3).tempo(125);
  b.sample(1, {.length = 20000, .loopEnd = 20000, .loop = true, .wave = quarvel_test::Wave::Saw});
  b.instrument(1, 1);
  b.pattern(0, 16,
            {{.row = 0, .channel = 0, .note = 61, .instr = 1, .effect = Cmd::Vibrato, .param = 0x48},
             {.row = 1, .channel = 1, .note = 65, .instr = 1, .effect = Cmd::ChannelVolume, .param = 20},
             Fx(2, 2, Cmd::S3mExtended, 0xB0), Fx(3, 2, Cmd::S3mExtended, 0xB1),
             Fx(4, 3, Cmd::Tempo, 0x14), Fx(5, 3, Cmd::GlobalVolume, 0x40), Fx(6, 3, Cmd::Speed, 4),
             Fx(7, 2, Cmd::S3mExtended, 0xE1), Fx(8, 0, Cmd::Panning, 0x20)});
  b.orders({0, 0});
  return b.build();
}

TEST(Restart, BackToTheStartPlaysAsAfterLoading) {
  auto render = [](Module& m, std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    float* const out[2] = {l.data(), r.data()};
    EXPECT_EQ(m.core.render(48000, frames, out, 2), frames);
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  const std::size_t frames = 40 * 3 * kTickFrames;
  Module fresh(ChangingSong());
  const std::vector<float> expected = render(fresh, frames);
  for (std::size_t played : {10 * kTickFrames, 50 * kTickFrames}) {
    SCOPED_TRACE(played);
    Module m(ChangingSong());
    render(m, played);
    m.core.seek_order_row(0, 0);
    EXPECT_EQ(render(m, frames), expected);
  }
}

}  // namespace
}  // namespace seqtest
