// Small songs and voice set-ups for the note, pitch and modulation tests: a song of one type
// with a few samples and instruments, and direct access to its voices so that each test can
// put one voice into the state it is about and call the engine operation under test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "soundlib/model/Sndfile.h"

namespace notes_test {

using namespace Quarvel;
using PB = PlaybackBehaviour;

struct Song {
  std::unique_ptr<CSoundFile> file;

  CSoundFile* operator->() { return file.get(); }
  CSoundFile& operator*() { return *file; }
  VoiceState& voice(CHANNELINDEX i = 0) { return quarvel_test::playback(*file).voices[i]; }
  SongSample& sample(SAMPLEINDEX i) { return file->m_Samples[i]; }
  SongInstrument& instrument(INSTRUMENTINDEX i) { return *file->m_Instruments[i]; }

  // Puts the song on the given tick of a row (the effect pass would do this).
  void at_tick(uint32_t tick, uint32_t speed = 6) {
    quarvel_test::playback(*file).tick = tick;
    quarvel_test::playback(*file).speed = speed;
    file->m_SongFlagSet.set(SongFlags::FirstTick, tick == 0);
    for (auto& v : quarvel_test::playback(*file).voices) v.isFirstTick = tick == 0;
  }
  // One voice update with the song's master volume.
  void update(CHANNELINDEX i = 0) { file->ProcessVoice(i, file->ComputeMasterVolume()); }
};

// A song with samples 1 and 2 (looping, 1000 frames) and, when `instruments` is set,
// instruments 1 and 2 playing them. `configure` adjusts the builder before the song is built.
inline Song MakeSong(ModuleType type, bool instruments = false,
                     const std::function<void(quarvel_test::SongBuilder&)>& configure = {},
                     CHANNELINDEX channels = 4) {
  quarvel_test::SongBuilder b(type, channels);
  b.sample(1, {.length = 1000, .loopStart = 0, .loopEnd = 1000, .loop = true, .volume = 192, .globalVolume = 48});
  b.sample(2, {.length = 500, .c5Speed = 16726, .volume = 128});
  if (instruments) {
    b.instrument(1, 1);
    b.instrument(2, 2);
  }
  b.pattern(0, 64);
  if (configure) configure(b);
  Song s{b.build()};
  quarvel_test::playback(*s).tempo = s->m_DefaultTempo;
  quarvel_test::playback(*s).speed = s->m_DefaultSpeed;
  quarvel_test::playback(*s).globalVolume = 256;
  s.at_tick(0, s->m_DefaultSpeed);
  return s;
}

// Starts a note on voice `ch` the way a cell with note and instrument does.
inline void Play(Song& s, uint32_t note, uint32_t instr, CHANNELINDEX ch = 0) {
  VoiceState& v = s.voice(ch);
  v.rowCell = PatternCell{};
  v.rowCell.note = static_cast<NoteValue>(note);
  v.rowCell.instrument = static_cast<uint8_t>(instr);
  if (IsValidNote(note)) v.newNote = v.lastNote = static_cast<NoteValue>(note);
  if (instr != 0) s->ApplyInstrument(v, instr, false, true, true);
  s->TriggerNote(v, note, false, true, false);
}

}  // namespace notes_test
