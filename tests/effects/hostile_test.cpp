// Bad input for the effect pass: random cells (every command, out-of-range commands, notes,
// instruments and parameters) in songs of every engine family, under random switch sets, played
// through the mixer. Nothing may crash, hang or read outside a sample; the state stays in range.
#include <random>

#include "common/engine_access.hpp"
#include "effects/effects_support.hpp"
#include "soundlib/mixer/AudioReadTarget.h"

using namespace fxtest;

namespace {

class NullTarget : public IAudioReadTarget {
 public:
  void DataCallback(int32_t*, uint32_t, uint32_t frames) override { total += frames; }
  uint64_t total = 0;
};

// A random cell; commands and volume commands sometimes beyond the defined set.
PatternCell RandomCell(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
  PatternCell c;
  const int n = percent(rng);
  c.note = static_cast<uint8_t>(n < 40 ? 0 : n < 80 ? 1 + byte(rng) % 120 : 250 + byte(rng) % 6);
  c.instrument = static_cast<uint8_t>(percent(rng) < 50 ? 0 : percent(rng) < 90 ? 1 + byte(rng) % 3 : byte(rng));
  c.volumeCommand = static_cast<VolumeCommand>(percent(rng) < 95 ? byte(rng) % kNumVolumeCommands : byte(rng));
  c.volumeParam = static_cast<uint8_t>(percent(rng) < 70 ? byte(rng) % 65 : byte(rng));
  c.command = static_cast<EffectCommand>(percent(rng) < 95 ? byte(rng) % kNumEffectCommands : byte(rng));
  c.param = static_cast<uint8_t>(byte(rng));
  return c;
}

}  // namespace

TEST(HostileCells, RandomSongsPlaySafely) {
  const ModuleType types[] = {ModuleType::MOD, ModuleType::S3M, ModuleType::XM, ModuleType::IT,
                              ModuleType::QVLM, ModuleType::MTM, ModuleType::PLM, ModuleType::DBM};
  std::mt19937 rng(20261222);
  for (int round = 0; round < 48; round++) {
    const ModuleType type = types[round % std::size(types)];
    SCOPED_TRACE("round " + std::to_string(round) + " " + TypeName(type));
    const bool instruments = round % 3 != 0;
    SongBuilder b = BaseSong(type, 1 + rng() % 6, instruments, 4);
    b.sample(3, {.length = 1 + static_cast<uint32_t>(rng() % 300), .loopStart = 0, .loopEnd = 5, .loop = true});
    if (instruments) b.instrument(3, 3);
    b.flag(SongFlags::LinearSlides, rng() % 2 == 0);
    b.flag(SongFlags::ProTrackerMode, type == ModuleType::MOD && rng() % 2 == 0);
    b.flag(SongFlags::ItOldEffects, rng() % 4 == 0);
    b.flag(SongFlags::FastVolumeSlides, rng() % 4 == 0);
    // Random switch sets reach combinations no format has.
    if (round % 2 == 1) {
      for (size_t n = 0; n < PlaybackBehaviour::kNumSwitches; n++) b.behaviour(n, rng() % 2 == 0);
    }
    b.pattern(0, 32).pattern(1, 16).orders({0, 1, 0});
    b.configure([&rng](CSoundFile& song) {
      for (PATTERNINDEX pat = 0; pat < 2; pat++) {
        Pattern& p = quarvel_test::patterns(song)[pat];
        for (ROWINDEX r = 0; r < p.GetNumRows(); r++) {
          for (CHANNELINDEX ch = 0; ch < 4; ch++) p.GetCell(r, ch) = RandomCell(rng);
        }
      }
    });
    Player p(b);
    NullTarget target;
    // Bounded: a song of random jumps may loop for a long time; enough frames for every row.
    for (int chunk = 0; chunk < 400; chunk++) {
      if (p.song().Read(1024, target) == 0) break;
      const PlaybackState& ps = p.state();
      ASSERT_GE(ps.globalVolume, 0);
      ASSERT_LE(ps.globalVolume, 256);
      for (CHANNELINDEX ch = 0; ch < 4; ch++) {
        const VoiceState& v = ps.voices[ch];
        ASSERT_GE(v.volume, 0);
        ASSERT_LE(v.volume, 256);
        ASSERT_GE(v.pan, 0);
        ASSERT_LE(v.pan, 256);
        ASSERT_GE(v.channelVolume, 0);
        ASSERT_LE(v.channelVolume, 64);
      }
    }
  }
}

TEST(HostileCells, ExtremeParametersOnTinySamples) {
  // Offsets, retriggers, reverse offsets and funk repeats on a 1-frame sample and on an empty
  // slot, with every parameter value.
  const Cmd commands[] = {Cmd::Offset, Cmd::ReverseOffset, Cmd::Retrigger, Cmd::ModExtended, Cmd::S3mExtended,
                          Cmd::NoteSlideUpRetrigger, Cmd::ExtraFinePortamento, Cmd::Tempo};
  for (const ModuleType type : {ModuleType::MOD, ModuleType::IT, ModuleType::XM, ModuleType::MTM}) {
    for (const Cmd cmd : commands) {
      SCOPED_TRACE(TypeName(type) + " command " + std::to_string(int(cmd)));
      SongBuilder b(type, 2);
      b.speed(3).sample(1, {.length = 1, .loopStart = 0, .loopEnd = 1, .loop = true});
      std::vector<CellSpec> cells;
      for (int v = 0; v < 64; v++) {
        cells.push_back(N(static_cast<ROWINDEX>(v), 61, v % 2 == 0 ? 1 : 7, cmd, static_cast<uint8_t>(v * 4 + 3),
                          Vol::Offset, static_cast<uint8_t>(v % 12)));
        cells.push_back(E(static_cast<ROWINDEX>(v), Cmd::ParameterExtension, 0xFF, 1));
      }
      b.pattern(0, 64, cells);
      Player p(b);
      NullTarget target;
      for (int chunk = 0; chunk < 200 && p.song().Read(1024, target) != 0; chunk++) {
        const VoiceState& v = p.voice();
        if (v.sample != nullptr && v.sample->length != 0 && v.length != 0) {
          ASSERT_LE(v.length, v.sample->length);
        }
      }
    }
  }
}
