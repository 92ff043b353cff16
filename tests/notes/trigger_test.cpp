// What an instrument number and a note do to a voice: the sample chosen, what is reset and
// what is kept, the special notes, key-off and note cut.
#include <cstdlib>
#include <set>

#include "notes/notes_support.hpp"

using namespace notes_test;

namespace {

// Builds an IT song with instruments 1 and 2 and linear slides, the mode in which voice periods
// hold frequencies in Hz. `more` runs after the default samples and instruments are in the
// builder, so a test can add instrument 3 or redefine sample 1 before the song is built.
Song ItSong(const std::function<void(quarvel_test::SongBuilder&)>& more = {}) {
  return MakeSong(ModuleType::IT, true, [&](quarvel_test::SongBuilder& b) {
    b.flag(SongFlags::LinearSlides);
    if (more) more(b);
  });
}

// The XM counterpart of ItSong. Linear slides here mean FastTracker linear periods, so a higher
// note has a smaller period.
Song XmSong(const std::function<void(quarvel_test::SongBuilder&)>& more = {}) {
  return MakeSong(ModuleType::XM, true, [&](quarvel_test::SongBuilder& b) {
    b.flag(SongFlags::LinearSlides);
    if (more) more(b);
  });
}

}  // namespace

// Without instruments in the song, the number in the cell selects the sample directly and the
// voice's instrument pointer stays null.
TEST(Trigger, SampleModeTakesTheNumberedSample) {
  Song s = MakeSong(ModuleType::MOD);
  Play(s, 49, 2);
  const VoiceState& v = s.voice();
  EXPECT_EQ(v.sample, &s.sample(2));
  EXPECT_EQ(v.instrument, nullptr);
  EXPECT_EQ(v.volume, 128);
  EXPECT_EQ(v.instrumentVolume, 64);
  EXPECT_EQ(v.c5Speed, 16726u);
  EXPECT_EQ(v.length, 500u);
  // A MOD period ignores the sample rate: note 49 gives 3424 although sample 2 runs at 16726,
  // twice the usual 8363.
  EXPECT_EQ(v.period, 3424);
  EXPECT_EQ(v.note, 49);

  // A new instrument number switches the sample; its global volume becomes the voice's.
  Play(s, 49, 1);
  EXPECT_EQ(s.voice().sample, &s.sample(1));
  EXPECT_EQ(s.voice().volume, 192);
  EXPECT_EQ(s.voice().instrumentVolume, 48);
}

TEST(Trigger, InstrumentMapsPickSampleAndNote) {
  Song s = ItSong([](quarvel_test::SongBuilder& b) {
    b.instrument(3, 1, [](SongInstrument& ins) {
      // Both maps are indexed from zero, so entry 60 belongs to note 61.
      ins.sampleMap[60] = 2;   // note 61 plays sample 2
      ins.noteMap[60] = 73;    // an octave up
      ins.globalVolume = 32;
    });
  });
  Play(s, 61, 3);
  const VoiceState& v = s.voice();
  EXPECT_EQ(v.instrument, &s.instrument(3));
  EXPECT_EQ(v.sample, &s.sample(2));
  // The instrument's global volume scales the sample's, with 64 as full scale. Sample 2 is at 64,
  // so 32 * 64 / 64 = 32; sample 1, at 48, gives 24 further down.
  EXPECT_EQ(v.instrumentVolume, 32 * 64 / 64);
  // The period comes from the mapped note and the mapped sample's rate: note 73 is an octave above
  // middle C, so 16726 Hz doubles to 33452.
  EXPECT_EQ(v.period, int32_t(s->NoteToPeriod(73, 0, 16726)));
  EXPECT_EQ(v.note, 61) << "effects see the played note in IT";

  Play(s, 62, 3);  // unmapped entry: sample 1 at its own note
  EXPECT_EQ(s.voice().sample, &s.sample(1));
  EXPECT_EQ(s.voice().instrumentVolume, 32 * 48 / 64);

  Song x = XmSong([](quarvel_test::SongBuilder& b) {
    b.instrument(3, 1, [](SongInstrument& ins) { ins.noteMap[60] = 73; });
  });
  Play(x, 61, 3);
  EXPECT_EQ(x.voice().note, 73) << "XM effects see the mapped note";
}

// A zero in the sample map stops the note before anything is reset. Instrument 3 must neither
// replace sample 1 nor restart it.
TEST(Trigger, EmptyNoteMapSlotLeavesTheVoiceAlone) {
  Song s = ItSong([](quarvel_test::SongBuilder& b) {
    b.instrument(3, 1, [](SongInstrument& ins) { ins.sampleMap[60] = 0; });
  });
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  // Position 300 and a nonzero increment put the voice in the middle of its sample, so a restart
  // would show as a jump to 0.
  v.position = 300;
  v.increment = 0x10000;
  const int32_t period = v.period;
  Play(s, 61, 3);
  EXPECT_EQ(v.sample, &s.sample(1));
  EXPECT_EQ(v.period, period);
  EXPECT_EQ(v.position, 300u);
}

TEST(Trigger, BadInstrumentNumbersAndEmptySlots) {
  Song s = ItSong();
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  // A copy, because `v` refers to the live voice and would change along with it.
  const VoiceState before = v;
  v.newNote = 49;
  // Numbers outside the valid range are ignored completely, and the voice keeps both its sample
  // and its instrument. That differs from slot 9 below, which is a valid number with no instrument
  // in it. 256 is the first number that does not fit a cell's byte.
  s->ApplyInstrument(v, 256, false);
  s->ApplyInstrument(v, 60000, false);
  EXPECT_EQ(v.sample, before.sample);
  EXPECT_EQ(v.instrument, before.instrument);

  // An empty slot in IT: the voice forgets its instrument and nothing else happens.
  s->ApplyInstrument(v, 9, false);
  EXPECT_EQ(v.instrument, nullptr);
  EXPECT_EQ(v.sample, before.sample);

  // In XM the voice loses its sample.
  Song x = XmSong();
  Play(x, 49, 1);
  x.voice().newNote = 49;
  x->ApplyInstrument(x.voice(), 9, false);
  EXPECT_EQ(x.voice().sample, nullptr);
  EXPECT_EQ(x.voice().instrumentVolume, 0);

  // Notes a map sends nowhere do not start anything; an empty sample slot plays silence.
  Song m = ItSong([](quarvel_test::SongBuilder& b) {
    // Three kinds of bad entry: note 61 maps to no note, note 62 to 200, which is not a playable
    // note, and note 63 to a sample slot that was never filled.
    b.instrument(3, 1, [](SongInstrument& ins) {
      ins.noteMap[60] = 0;
      ins.noteMap[61] = 200;
      ins.sampleMap[62] = 3999;
    });
  });
  VoiceState& mv = m.voice();
  Play(m, 49, 1);
  // Position 77 is a marker: it survives the two notes that must not start.
  mv.position = 77;
  const int32_t oldPeriod = mv.period;
  Play(m, 61, 3);
  EXPECT_EQ(mv.period, oldPeriod);
  EXPECT_EQ(mv.position, 77u);
  Play(m, 62, 3);
  EXPECT_EQ(mv.period, oldPeriod);
  EXPECT_EQ(mv.position, 77u);
  Play(m, 63, 3);
  // Unlike a bad note, an empty sample does replace the old one. The voice points to it with
  // length 0, so the previous sample stops sounding.
  EXPECT_EQ(mv.sample, &m.sample(3999));
  EXPECT_EQ(mv.length, 0u);
}

TEST(Trigger, WhatANewNoteResets) {
  // The two envelopes differ in the Carry flag, so one note shows both outcomes: the volume
  // envelope restarts and the pan envelope keeps its position.
  Song s = ItSong([](quarvel_test::SongBuilder& b) {
    b.instrument(1, 1, [](SongInstrument& ins) {
      ins.volumeEnvelope.AddPoint(0, 64);
      ins.volumeEnvelope.AddPoint(100, 0);
      ins.volumeEnvelope.flags.set(EnvelopeFlags::Enabled);
      ins.panEnvelope.AddPoint(0, 32);
      ins.panEnvelope.AddPoint(100, 0);
      ins.panEnvelope.flags.set(EnvelopeFlags::Enabled | EnvelopeFlags::Carry);
    });
  });
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  // Each field gets a value that a fresh note would not leave behind, so the checks below cannot
  // pass on leftovers from the first Play.
  v.position = 700;
  v.fadeOutVolume = 1000;
  v.flags.set(VoiceFlags::KeyOff | VoiceFlags::NoteFade | VoiceFlags::Filter);
  v.volumeEnvelope.position = 40;
  v.panEnvelope.position = 40;
  v.leftVolume = v.rightVolume = 4000;
  v.leftMeter = 10;
  v.vibratoPosition = 33;

  // TriggerNote is called directly and the cell has no instrument number, so the resets below are
  // the work of the note alone and not of ApplyInstrument.
  v.rowCell = PatternCell{};
  v.rowCell.note = 63;
  v.newNote = 63;
  s->TriggerNote(v, 63, false, true, false);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.fadeOutVolume, 65536);
  EXPECT_FALSE(v.flags[VoiceFlags::KeyOff]);
  EXPECT_FALSE(v.flags[VoiceFlags::NoteFade]);
  EXPECT_FALSE(v.flags[VoiceFlags::Filter]);
  EXPECT_TRUE(v.flags[VoiceFlags::FastVolumeRamp]);
  EXPECT_EQ(v.volumeEnvelope.position, 0u);
  EXPECT_EQ(v.panEnvelope.position, 40u) << "carried envelope";
  EXPECT_EQ(v.leftVolume, 0);
  EXPECT_EQ(v.rightVolume, 0);
  EXPECT_EQ(v.leftMeter, 255);
  EXPECT_EQ(v.vibratoPosition, 0);
  EXPECT_EQ(v.period, int32_t(s->NoteToPeriod(63, 0, 8363)));
  EXPECT_EQ(v.portamentoTarget, 0) << "IT notes leave the target to the portamento";

  // Vibrato and tremolo positions restart only for retriggering waveforms.
  Song m = MakeSong(ModuleType::MOD);
  Play(m, 49, 1);
  m.voice().vibratoPosition = 20;
  m.voice().tremoloPosition = 20;
  // Waveform type 4 does not retrigger. The tremolo type keeps its default, which does, so the
  // same note leaves one position at 20 and clears the other.
  m.voice().vibratoType = 4;
  Play(m, 49, 1);
  EXPECT_EQ(m.voice().vibratoPosition, 20);
  EXPECT_EQ(m.voice().tremoloPosition, 0);
}

TEST(Trigger, PortamentoKeepsPositionAndSetsTarget) {
  Song s = MakeSong(ModuleType::MOD);
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  v.position = 123;
  // The nonzero increment marks the voice as sounding. With 0 the engine takes the silent-voice
  // path that the next test covers.
  v.increment = 0x8000;
  v.sampleData = v.sample->data;
  v.rowCell = PatternCell{};
  v.rowCell.note = 61;
  s->TriggerNote(v, 61, true, true, false);
  EXPECT_EQ(v.position, 123u);
  // The sounding pitch does not move yet. The new note only becomes the target, and SlideToTarget
  // closes the distance on later ticks.
  EXPECT_EQ(v.period, 3424);
  EXPECT_EQ(v.portamentoTarget, int32_t(s->NoteToPeriod(61)));
}

TEST(Trigger, PortamentoOnASilentVoice) {
  // XM: the slide cannot start a note; the voice goes quiet.
  Song x = XmSong();
  Play(x, 49, 1);
  VoiceState& xv = x.voice();
  // An increment of 0 is what makes the voice count as silent, even though it still has a sample
  // and a period.
  xv.increment = 0;
  x->TriggerNote(xv, 61, true, false, false);
  EXPECT_EQ(xv.period, 0);

  // IT: it becomes an ordinary note.
  Song s = ItSong();
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  v.increment = 0;
  v.position = 400;
  s->TriggerNote(v, 61, true, true, false);
  // The full restart shows in both fields: the period is that of note 61 at once, not a target to
  // slide to, and the position goes from 400 back to 0.
  EXPECT_EQ(v.period, int32_t(s->NoteToPeriod(61, 0, 8363)));
  EXPECT_EQ(v.position, 0u);
}

TEST(Trigger, PortamentoWithInstrumentInXmKeepsTheSample) {
  Song x = XmSong([](quarvel_test::SongBuilder& b) {
    b.sample(2, {.length = 500, .volume = 128, .pan = 200});
  });
  Play(x, 49, 2);
  VoiceState& v = x.voice();
  v.increment = 0x10000;
  // Volume and pan are moved away from the sample's own values so that a reload can be seen.
  v.volume = 10;
  v.pan = 30;
  v.newNote = 61;
  // Number 1 arrives during a portamento from instrument 2. XM does not switch the sample but
  // still reloads the defaults, and takes them from the sample that keeps playing: volume 128 and
  // pan 200 belong to sample 2, while sample 1 would give 192.
  x->ApplyInstrument(v, 1, true, true, true);
  EXPECT_EQ(v.sample, &x.sample(2));
  EXPECT_EQ(v.instrument, &x.instrument(2));
  EXPECT_EQ(v.volume, 128);
  EXPECT_EQ(v.pan, 200);
}

TEST(Trigger, SampleStartVariants) {
  // A sustain loop is what plays until key-off.
  Song s = ItSong([](quarvel_test::SongBuilder& b) {
    // The sample has a normal loop as well, 100 to 900 and not ping-pong, so the checks tell which
    // of the two loops the voice took.
    b.sample(1, {.length = 1000, .loopStart = 100, .loopEnd = 900, .loop = true, .sustainStart = 200,
                 .sustainEnd = 400, .sustainLoop = true, .sustainPingPong = true});
  });
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  EXPECT_TRUE(v.flags[VoiceFlags::Loop]);
  EXPECT_TRUE(v.flags[VoiceFlags::PingPongLoop]);
  EXPECT_EQ(v.loopStart, 200u);
  EXPECT_EQ(v.loopEnd, 400u);
  // The voice's length is cut to the end of the active loop, 400 of 1000 frames.
  EXPECT_EQ(v.length, 400u);

  // Reverse samples start at their last frame, backwards.
  Song r = ItSong();
  // The flags are changed before Play because the start position and direction are chosen when the
  // note is triggered.
  r.sample(1).flags.set(SampleFlags::Reverse);
  r.sample(1).flags.reset(SampleFlags::Loop);
  Play(r, 61, 1);
  EXPECT_EQ(r.voice().position, 999u);
  EXPECT_TRUE(r.voice().flags[VoiceFlags::Backwards]);

  // MOD one-shot loops from frame 0 first play the whole sample.
  Song m = MakeSong(ModuleType::MOD, false, [](quarvel_test::SongBuilder& b) {
    b.sample(1, {.length = 1000, .loopStart = 0, .loopEnd = 300, .loop = true});
  });
  Play(m, 49, 1);
  // The loop end is stretched from 300 to the sample's 1000 frames. Otherwise the length would be
  // cut to 300 and the rest of the sample would not be heard.
  EXPECT_EQ(m.voice().loopEnd, 1000u);
  EXPECT_EQ(m.voice().length, 1000u);

  // ProTracker mode: a note without instrument number starts at the accumulated offset.
  Song p = MakeSong(ModuleType::MOD, false, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::ProTrackerMode); });
  Play(p, 49, 1);
  p.voice().proTrackerOffset = 512;
  // Instrument 0 makes Play skip ApplyInstrument, so the stored offset survives and is used as the
  // start position.
  Play(p, 49, 0);
  EXPECT_EQ(p.voice().position, 512u);
  p.voice().proTrackerOffset = 5000;
  Play(p, 49, 0);
  // An offset past the end is limited to the last frame, 1000 - 1.
  EXPECT_EQ(p.voice().position, 999u);
  Play(p, 49, 1);
  EXPECT_EQ(p.voice().position, 0u);
  // An instrument number in the cell clears the accumulated offset as well as starting from frame
  // 0.
  EXPECT_EQ(p.voice().proTrackerOffset, 0u);
}

TEST(Trigger, MutedSampleOrInstrumentPlaysNothing) {
  Song s = ItSong();
  s.sample(1).flags.set(SampleFlags::Muted);
  Play(s, 61, 1);
  EXPECT_EQ(s.voice().period, 0);
  s.sample(1).flags.reset(SampleFlags::Muted);
  s.instrument(1).flags.set(InstrumentFlags::Muted);
  Play(s, 61, 1);
  EXPECT_EQ(s.voice().period, 0);
  // A manual note (played by hand) is heard anyway and unmutes the voice.
  s.voice().flags.set(VoiceFlags::Mute);
  // The last argument marks the note as manual. The instrument is still muted here, so the nonzero
  // period shows that its flag was overridden too.
  s->TriggerNote(s.voice(), 61, false, true, true);
  EXPECT_NE(s.voice().period, 0);
  EXPECT_FALSE(s.voice().flags[VoiceFlags::Mute]);
}

TEST(Trigger, SpecialNotes) {
  // Each bit names one effect on the voice. The loop checks every bit in both directions, so a bit
  // missing from a row asserts that the effect does not happen.
  enum { Fade = 1, Off = 2, VolZero = 4, IncZero = 8, FadeVolZero = 16, NoteGone = 32 };
  const struct {
    const char* what;
    ModuleType type;
    bool instruments;
    // Index of a playback behaviour to turn off, or -1 for none. The two IT cut rows with
    // instruments differ by it: normally the cut stops the increment and leaves the volume, under
    // the old rule it zeroes the volume and leaves the increment.
    int switchOff;
    uint32_t note;
    int expect;
  } cases[] = {
      {"XM note cut", ModuleType::XM, true, -1, NOTE_NOTECUT, Fade | Off | VolZero | FadeVolZero},
      {"XM key off", ModuleType::XM, true, -1, NOTE_KEYOFF, Off | Fade},
      {"XM fade", ModuleType::XM, true, -1, NOTE_FADE, Off | Fade},
      {"IT note cut", ModuleType::IT, true, -1, NOTE_NOTECUT, Fade | IncZero | FadeVolZero | NoteGone},
      {"IT note cut, old rule", ModuleType::IT, true, PB::ItInstrumentWithNoteOff, NOTE_NOTECUT, Fade | VolZero | FadeVolZero | NoteGone},
      {"IT fade", ModuleType::IT, true, -1, NOTE_FADE, Fade},
      {"IT key off", ModuleType::IT, true, -1, NOTE_KEYOFF, Off | Fade},
      {"IT sample mode fade", ModuleType::IT, false, -1, NOTE_FADE, 0},
      {"IT sample mode cut", ModuleType::IT, false, -1, NOTE_NOTECUT, Fade | IncZero | FadeVolZero | NoteGone},
      {"MOD key off", ModuleType::MOD, false, -1, NOTE_KEYOFF, Off},
      {"S3M note cut", ModuleType::S3M, false, -1, NOTE_NOTECUT, Fade | Off | VolZero | FadeVolZero},
  };
  for (const auto& c : cases) {
    Song s = MakeSong(c.type, c.instruments, [&](quarvel_test::SongBuilder& b) {
      if (c.switchOff >= 0) b.behaviour(size_t(c.switchOff), false);
    });
    Play(s, 61, 1);
    VoiceState& v = s.voice();
    // A nonzero increment makes a stop visible, and the ramp flag is cleared because the note just
    // played has set it.
    v.increment = 0x10000;
    v.flags.reset(VoiceFlags::FastVolumeRamp);
    s->TriggerNote(v, c.note, false, true, false);
    EXPECT_EQ(v.flags[VoiceFlags::NoteFade], bool(c.expect & Fade)) << c.what;
    EXPECT_EQ(v.flags[VoiceFlags::KeyOff], bool(c.expect & Off)) << c.what;
    EXPECT_EQ(v.volume == 0, bool(c.expect & VolZero)) << c.what;
    EXPECT_EQ(v.increment == 0, bool(c.expect & IncZero)) << c.what;
    EXPECT_EQ(v.fadeOutVolume == 0, bool(c.expect & FadeVolZero)) << c.what;
    EXPECT_EQ(v.note == NOTE_NONE, bool(c.expect & NoteGone)) << c.what;
    // Whatever else differs between formats, a cut requests the fast volume ramp.
    if (c.note == NOTE_NOTECUT) {
      EXPECT_TRUE(v.flags[VoiceFlags::FastVolumeRamp]) << c.what;
    }
  }
}

TEST(Trigger, KeyOffLeavesTheSustainLoop) {
  // The sustain loop, 700 to 900, lies wholly behind the normal loop, 100 to 600, so leaving it
  // forces the position to be moved. The argument decides whether there is a normal loop to fall
  // back to.
  const auto song = [](bool normalLoop) {
    return ItSong([normalLoop](quarvel_test::SongBuilder& b) {
      b.sample(1, {.length = 1000, .loopStart = 100, .loopEnd = 600, .loop = normalLoop, .pingPong = normalLoop,
                   .sustainStart = 700, .sustainEnd = 900, .sustainLoop = true});
    });
  };
  Song s = song(true);
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.position = 850;
  s->ReleaseNote(v);
  EXPECT_TRUE(v.flags[VoiceFlags::KeyOff]);
  EXPECT_EQ(v.loopStart, 100u);
  EXPECT_EQ(v.loopEnd, 600u);
  EXPECT_EQ(v.length, 600u);
  EXPECT_TRUE(v.flags[VoiceFlags::PingPongLoop]);
  // The position is wrapped into the normal loop by its length: 850 is 750 frames past the loop
  // start, 750 % 500 = 250, so playback goes on at 350.
  EXPECT_EQ(v.position, 100u + (850 - 100) % 500);

  Song t = song(false);
  Play(t, 61, 1);
  t->ReleaseNote(t.voice());
  // With no normal loop left, the voice stops looping and regains the full 1000 frames, so the
  // tail behind the sustain loop can play out.
  EXPECT_FALSE(t.voice().flags[VoiceFlags::Loop]);
  EXPECT_EQ(t.voice().length, 1000u);
}

// In these cases a fade needs a nonzero fade speed. IT also requires that the volume envelope is
// absent or loops, while XM starts the fade with a plain envelope too.
TEST(Trigger, KeyOffStartsTheFade) {
  const struct {
    ModuleType type;
    bool envelope;
    bool envelopeLoops;
    uint32_t fadeOut;
    bool fades;
  } cases[] = {
      {ModuleType::IT, false, false, 256, true},   // no envelope: fade at once
      {ModuleType::IT, true, false, 256, false},   // the envelope decides
      {ModuleType::IT, true, true, 256, true},     // a looping envelope never ends by itself
      {ModuleType::IT, true, true, 0, false},
      {ModuleType::XM, true, false, 256, true},    // FastTracker fades whenever it has a speed
      {ModuleType::XM, true, false, 0, false},
  };
  for (const auto& c : cases) {
    Song s = MakeSong(c.type, true, [&](quarvel_test::SongBuilder& b) {
      b.instrument(1, 1, [&](SongInstrument& ins) {
        ins.fadeOut = c.fadeOut;
        if (c.envelope) {
          ins.volumeEnvelope.AddPoint(0, 64);
          ins.volumeEnvelope.AddPoint(10, 32);
          ins.volumeEnvelope.flags.set(EnvelopeFlags::Enabled);
          if (c.envelopeLoops) ins.volumeEnvelope.flags.set(EnvelopeFlags::Loop);
        }
      });
    });
    Play(s, 61, 1);
    s->ReleaseNote(s.voice());
    EXPECT_EQ(s.voice().flags[VoiceFlags::NoteFade], c.fades)
        << (c.type == ModuleType::IT ? "IT" : "XM") << " env " << c.envelope << " loop " << c.envelopeLoops << " fade " << c.fadeOut;
  }
}

TEST(Trigger, KeyOffJumpsToTheReleasePoint) {
  Song s = MakeSong(ModuleType::QVLM, true, [](quarvel_test::SongBuilder& b) {
    b.instrument(1, 1, [](SongInstrument& ins) {
      auto& e = ins.volumeEnvelope;
      e.AddPoint(0, 64);
      e.AddPoint(20, 16);
      e.AddPoint(40, 48);
      // The release point is an index from zero, so 2 is the third point, at tick 40.
      e.releasePoint = 2;
      e.flags.set(EnvelopeFlags::Enabled);
    });
  });
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.volumeEnvelope.position = 10;  // halfway down: value 40 of 64 -> 160 of 256
  s->ReleaseNote(v);
  EXPECT_EQ(v.volumeEnvelope.position, 40u);
  // The level is taken at the old position, before the jump, and stored plus one: 40 * 4 + 1 =
  // 161. Read after the jump it would be based on the 48 at tick 40.
  EXPECT_EQ(v.volumeEnvelope.releaseValue, 160u + 1);
}

TEST(Trigger, NoteCutActsOnItsTick) {
  Song s = MakeSong(ModuleType::S3M);
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.increment = 0x10000;
  s.at_tick(2);
  // The cut is due on tick 3, so on tick 2 the call changes nothing.
  s->CutNote(v, 3, false);
  EXPECT_EQ(v.volume, 192);
  s.at_tick(3);
  s->CutNote(v, 3, false);
  EXPECT_EQ(v.volume, 0);
  // With false as the last argument only the volume drops. The sample keeps running, so a later
  // volume change could make it audible again.
  EXPECT_NE(v.increment, 0);
  EXPECT_TRUE(v.flags[VoiceFlags::FastVolumeRamp]);

  Play(s, 61, 1);
  // The song is still on tick 3. With true the voice itself is stopped through its increment and
  // fade volume, and the note's volume of 192 stays as it was.
  s->CutNote(v, 3, true);
  EXPECT_EQ(v.increment, 0);
  EXPECT_EQ(v.fadeOutVolume, 0);
  EXPECT_TRUE(v.flags[VoiceFlags::NoteFade]);
  EXPECT_EQ(v.volume, 192);
}

TEST(Trigger, RandomVariationsStayInRange) {
  Song s = ItSong([](quarvel_test::SongBuilder& b) {
    b.instrument(1, 1, [](SongInstrument& ins) {
      ins.volumeSwing = 100;
      ins.panSwing = 16;
      ins.cutoffSwing = 64;
      // The cutoff proper is the low seven bits, 100; the 0x80 bit is not part of the value, as
      // the 101 expected below confirms.
      ins.cutoff = 0x80 | 100;
    });
  });
  // A fixed seed makes the run repeatable, but the sequence depends on the C library, so the test
  // checks bounds and variety instead of exact values.
  std::srand(1);
  std::set<int32_t> volumes, pans;
  for (int i = 0; i < 64; i++) {
    Play(s, 61, 1);
    const VoiceState& v = s.voice();
    // IT draws the volume variation from the instrument volume (48) and pans in steps of 4.
    EXPECT_LE(std::abs(v.volumeSwing), 48);
    EXPECT_LE(std::abs(v.panSwing), 4 * 16);
    EXPECT_LE(std::abs(v.cutoffSwingOffset), 100);
    // The unvaried cutoff is stored plus one, 100 + 1. It is the same after each of the 64 notes,
    // so the variations do not add up.
    EXPECT_EQ(v.restoreCutoff, 101);
    volumes.insert(v.volumeSwing);
    pans.insert(v.panSwing);
  }
  // More than four different values in 64 notes rules out a variation stuck at a constant, which
  // the bounds alone would accept.
  EXPECT_GT(volumes.size(), 4u);
  EXPECT_GT(pans.size(), 4u);

  // Without the IT rule the pan variation is remembered for the next note.
  Song x = MakeSong(ModuleType::QVLM, true, [](quarvel_test::SongBuilder& b) {
    b.instrument(1, 1, [](SongInstrument& ins) { ins.panSwing = 16; });
  });
  // Set before the note, since this is the pan that the voice must remember, again stored plus
  // one.
  x.voice().pan = 100;
  Play(x, 61, 1);
  EXPECT_EQ(x.voice().restorePan, 101);
  // The swing is used in single steps here, so the bound is 16 and not the 64 of the IT case.
  EXPECT_LE(std::abs(x.voice().panSwing), 16);
}
