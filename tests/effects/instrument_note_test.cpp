// Instrument numbers and notes in the effect pass: lone instrument numbers, note-offs and
// key-offs, dropped notes, the ProTracker sample swap, restored random pans, muted channels.
#include "effects/effects_support.hpp"

using namespace fxtest;

TEST(LoneInstrument, ReloadsTheVolumeWithoutRestarting) {
  struct Case {
    std::string name;
    Format format;
    bool instruments;
    uint8_t instr;        // the lone instrument number on row 1
    int32_t volume;       // after it
    bool restarts;        // does the sample start again?
    uint8_t sample;       // the sample playing afterwards
  };
  const std::vector<Case> cases = {
      {"MOD, same sample", {ModuleType::MOD}, false, 1, 256, false, 1},
      {"MOD, other sample: its volume, the old sound", {ModuleType::MOD}, false, 2, 128, false, 1},
      {"S3M, other sample", {ModuleType::S3M}, false, 2, 128, false, 1},
      {"XM instrument mode takes the playing sample's volume", {ModuleType::XM}, true, 2, 256, false, 1},
      {"IT plays the last note again with the new instrument", {ModuleType::IT}, true, 2, 128, true, 2},
      {"IT same instrument: no restart", {ModuleType::IT}, true, 1, 256, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3, c.instruments);
    Apply(b, c.format);
    // Row 0 plays at volume 64.
    b.pattern(0, 8, {N(0, 61, 1, Cmd::None, 0, Vol::Volume, 16), N(1, 0, c.instr)});
    Player p(b);
    p.Ticks(3);
    ASSERT_EQ(p.voice().volume, 64);
    EXPECT_EQ(p.TriggerTicks(1).size(), c.restarts ? 1u : 0u);
    EXPECT_EQ(p.voice().volume, c.volume);
    EXPECT_EQ(p.voice().sample, &p.song().GetSample(c.sample));
  }
}

TEST(LoneInstrument, ProTrackerSwapsAtTheLoopEnd) {
  // In ProTracker mode the new sample waits for the end of the playing loop; an empty sample
  // stops the voice at once.
  SongBuilder b = BaseSong(ModuleType::MOD, 3);
  b.flag(SongFlags::ProTrackerMode);
  b.pattern(0, 8, {N(0, 49, 2), N(1, 0, 1), N(2, 0, 5)});
  Player p(b);
  p.Ticks(4);
  EXPECT_EQ(p.voice().swapSample, 1);
  EXPECT_EQ(p.voice().sample, &p.song().GetSample(2));
  EXPECT_EQ(p.voice().volume, 256);
  p.Ticks(3);
  EXPECT_EQ(p.voice().sample, &p.song().GetSample(5));
  EXPECT_EQ(p.voice().length, 0u);
  // A note ends the pending swap.
  SongBuilder b2 = BaseSong(ModuleType::MOD, 3);
  b2.flag(SongFlags::ProTrackerMode);
  b2.pattern(0, 8, {N(0, 49, 2), N(1, 0, 1), N(2, 49, 0)});
  Player p2(b2);
  p2.Ticks(7);
  EXPECT_EQ(p2.voice().swapSample, 0);
}

TEST(LoneInstrument, RemembersTheInstrumentForTheNextNote) {
  // MOD: the lone number selects the sample of the next note without instrument.
  SongBuilder b = BaseSong(ModuleType::MOD, 3);
  b.pattern(0, 8, {N(0, 49, 1), N(1, 0, 2), N(2, 49, 0)});
  Player p(b);
  p.Ticks(7);
  EXPECT_EQ(p.voice().sample, &p.song().GetSample(2));
}

TEST(LoneInstrument, FastTrackerRestartsTheEnvelopes) {
  SongBuilder b = BaseSong(ModuleType::XM, 3, true);
  b.pattern(0, 8, {N(0, 61, 1), N(1, 0, 1)});
  Player p(b);
  p.Ticks(3);
  VoiceState& v = p.voice();
  v.volumeEnvelope.position = 40;
  v.panEnvelope.position = 40;
  v.flags.set(VoiceFlags::NoteFade);
  v.fadeOutVolume = 1000;
  p.Tick();
  EXPECT_FALSE(v.flags[VoiceFlags::NoteFade]);
  EXPECT_EQ(v.fadeOutVolume, 65536);
  EXPECT_EQ(v.volumeEnvelope.position, 0u);
  EXPECT_EQ(v.panEnvelope.position, 0u);
}

TEST(NoteOff, FastTrackerKeyOffRules) {
  struct Case {
    std::string name;
    bool envelope;      // instrument 1 has an enabled volume envelope
    CellSpec second;    // row 1
    int32_t volume;     // after row 1's first tick
    bool keyOff;
  };
  const std::vector<Case> cases = {
      {"note-off without envelope silences at once", false, N(1, NOTE_KEYOFF, 0), 0, false},
      {"note-off with envelope releases", true, N(1, NOTE_KEYOFF, 0), 256, true},
      {"note-off with a volume in the column releases", false, N(1, NOTE_KEYOFF, 0, Cmd::None, 0, Vol::Volume, 32), 128, true},
      {"K00 keys off on tick 0 and drops the note", false, N(1, 49, 1, Cmd::KeyOff, 0x00), 256, true},
      {"K01 silences on tick 1", false, N(1, 0, 0, Cmd::KeyOff, 0x01), 256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(ModuleType::XM, 3, true);
    b.instrument(1, 1, [&](SongInstrument& ins) {
      if (!c.envelope) return;
      ins.volumeEnvelope.AddPoint(0, 64);
      ins.volumeEnvelope.AddPoint(100, 64);
      ins.volumeEnvelope.flags.set(EnvelopeFlags::Enabled);
    });
    b.pattern(0, 8, {N(0, 61, 1), c.second});
    Player p(b);
    p.Ticks(3);
    EXPECT_TRUE(p.TriggerTicks(1).empty());
    EXPECT_EQ(p.voice().volume, c.volume);
    EXPECT_EQ(p.voice().flags[VoiceFlags::KeyOff], c.keyOff);
  }
}

TEST(NoteOff, ImpulseTrackerRules) {
  struct Case {
    std::string name;
    CellSpec second;
    int32_t volume;
    bool faded;
  };
  const std::vector<Case> cases = {
      // The instrument beside the note-off recalls its default volume.
      {"note-off with instrument", N(1, NOTE_KEYOFF, 1), 256, true},
      // An instrument number naming an empty slot drops the whole cell.
      {"note-off with an empty instrument slot", N(1, NOTE_KEYOFF, 9), 64, false},
      {"note fade", N(1, NOTE_FADE, 0), 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(ModuleType::IT, 3, true);
    b.pattern(0, 8, {N(0, 61, 1, Cmd::None, 0, Vol::Volume, 16), c.second});
    Player p(b);
    p.Ticks(4);
    EXPECT_EQ(p.voice().volume, c.volume);
    EXPECT_EQ(p.voice().flags[VoiceFlags::NoteFade], c.faded);
  }
}

TEST(Notes, FastTrackerDropsNotesTransposedOutOfRange) {
  // Sample 3 is transposed down two octaves: note 25 would end below the lowest note.
  for (const auto& [note, plays] : std::vector<std::pair<uint8_t, bool>>{{25, false}, {49, true}}) {
    SCOPED_TRACE(int(note));
    SongBuilder b = BaseSong(ModuleType::XM, 3);
    b.sample(3, {.length = 1000, .transpose = -24});
    b.pattern(0, 8, {N(0, note, 3)});
    Player p(b);
    EXPECT_EQ(p.TriggerTicks(1).size(), plays ? 1u : 0u);
  }
}

TEST(Notes, DelayedCellWithoutNoteRetriggersInFastTracker) {
  // ED2 with an instrument but no note plays the last note again on tick 2.
  SongBuilder b = BaseSong(ModuleType::XM, 4, true);
  b.pattern(0, 8, {N(0, 61, 1), N(1, 0, 1, Cmd::ModExtended, 0xD2)});
  Player p(b);
  p.Ticks(4);
  EXPECT_EQ(p.TriggerTicks(4), (Values{2}));
  EXPECT_EQ(p.voice().note, 61);
}

TEST(Notes, RestorePendingPanOnTheNextNote) {
  SongBuilder b = BaseSong(ModuleType::IT, 3, true);
  b.pattern(0, 8, {N(0, 61, 1), N(1, 61, 0)});
  Player p(b);
  p.Ticks(3);
  p.voice().pan = 30;
  p.voice().restorePan = 200 + 1;
  p.Tick();
  EXPECT_EQ(p.voice().pan, 200);
  EXPECT_EQ(p.voice().restorePan, 0);
}

TEST(Notes, MutedChannelsRunNoEffectsInScreamTracker) {
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "playing");
    SongBuilder b = BaseSong(ModuleType::S3M, 3);
    b.configure([muted](CSoundFile& song) { song.m_ChannelSettings[0].flags.set(VoiceFlags::Mute, muted); });
    b.pattern(0, 8, {N(0, 61, 2, Cmd::VolumeSlide, 0x40)});
    Player p(b);
    p.Ticks(3);
    EXPECT_EQ(p.voice().volume, muted ? 128 : 160);
  }
}
