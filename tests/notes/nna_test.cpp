// New-note actions: a sounding note moving to a background voice, duplicate checks and the
// choice of the background voice.
#include "common/engine_access.hpp"
#include "notes/notes_support.hpp"

using namespace notes_test;

namespace {

// Equals the default channel count of MakeSong, so the song itself owns voices 0 to 3. If that
// default changes, this has to follow or the tests look at the wrong voices.
constexpr CHANNELINDEX kChannels = 4;  // background voices start here

// An IT song whose instrument 1 has the given new-note action and duplicate handling; voice 0
// plays note 61 audibly.
Song Sounding(uint8_t nna, uint8_t dct = DCT_None, uint8_t dna = DNA_NoteCut) {
  Song s = MakeSong(ModuleType::IT, true, [&](quarvel_test::SongBuilder& b) {
    b.flag(SongFlags::LinearSlides);
    b.instrument(1, 1, [&](SongInstrument& ins) {
      ins.newNoteAction = nna;
      ins.duplicateCheck = dct;
      ins.duplicateAction = dna;
      ins.fadeOut = 512;
    });
  });
  Play(s, 61, 1);
  // The update computes the new volumes, and copying them into the current ones puts the voice
  // where it would be after its volume ramp. Without this the note still counts as silent and no
  // background copy would be made.
  s.update();
  VoiceState& v = s.voice();
  v.leftVolume = v.newLeftVolume;
  v.rightVolume = v.newRightVolume;
  // A recognisable mid-sample position within the 1000 frames, so a copied voice (250) can be told
  // from a restarted one (0).
  v.position = 250;
  return s;
}

}  // namespace

TEST(NewNoteAction, BackgroundVoiceGetsTheOldNote) {
  const struct {
    uint8_t nna;
    bool keyOff, fade, faded;
  } cases[] = {
      {NNA_Continue, false, false, false},
      {NNA_NoteOff, true, true, false},  // no volume envelope: key-off fades too
      {NNA_NoteFade, false, true, false},
      {NNA_NoteCut, false, true, true},
  };
  for (const auto& c : cases) {
    Song s = Sounding(c.nna);
    s->ApplyNewNoteAction(0, 1, 64, false);
    const VoiceState& bg = s.voice(kChannels);
    // The master channel is stored one-based: voice 0 gives 1.
    EXPECT_EQ(bg.masterChannel, 1) << int(c.nna);
    EXPECT_EQ(bg.sample, &s.sample(1));
    EXPECT_EQ(bg.position, 250u);
    EXPECT_EQ(bg.flags[VoiceFlags::KeyOff], c.keyOff) << int(c.nna);
    EXPECT_EQ(bg.flags[VoiceFlags::NoteFade], c.fade) << int(c.nna);
    // Continue, note-off and fade leave the fade-out level above zero at this point; only the cut
    // drops it to zero at once.
    EXPECT_EQ(bg.fadeOutVolume == 0, c.faded) << int(c.nna);
    EXPECT_EQ(s.voice().length, 0u) << "the channel starts over";
    EXPECT_EQ(s.voice().position, 0u);
    EXPECT_EQ(s.voice(kChannels + 1).length, 0u) << "only one copy";
  }
}

TEST(NewNoteAction, FormatsWithoutActionsFadeTheOldNoteQuickly) {
  Song s = MakeSong(ModuleType::XM, true);
  Play(s, 61, 1);
  s.update();
  VoiceState& v = s.voice();
  // Overrides the computed volumes with a round value that can be followed into the copy.
  v.leftVolume = v.rightVolume = 500;
  v.flags.set(VoiceFlags::Vibrato);
  v.rowCell.command = EffectCommand::Vibrato;
  s->ApplyNewNoteAction(0, 1, 64, false);
  const VoiceState& bg = s.voice(kChannels);
  EXPECT_EQ(bg.masterChannel, 1);
  EXPECT_EQ(bg.fadeOutVolume, 0);
  EXPECT_TRUE(bg.flags[VoiceFlags::NoteFade]);
  EXPECT_TRUE(bg.flags[VoiceFlags::FastVolumeRamp]);
  EXPECT_FALSE(bg.flags[VoiceFlags::Vibrato]);
  EXPECT_EQ(bg.rowCell.command, EffectCommand::None);
  EXPECT_EQ(bg.leftVolume, 500) << "the copy ramps down from where the note was";
  EXPECT_EQ(v.leftVolume, 0);
  EXPECT_EQ(v.length, 0u);

  // Nothing to carry over when the old note is already silent.
  Song q = MakeSong(ModuleType::XM, true);
  Play(q, 61, 1);
  // No update has run since Play, so the current volumes have not risen yet and the channel is
  // left running.
  q->ApplyNewNoteAction(0, 1, 64, false);
  EXPECT_EQ(q.voice(kChannels).length, 0u);
  EXPECT_NE(q.voice().length, 0u);
}

TEST(NewNoteAction, NothingForSilentOrMutedVoicesOrInvalidNotes) {
  Song s = Sounding(NNA_Continue);
  s->ApplyNewNoteAction(0, 1, 0, false);
  s->ApplyNewNoteAction(0, 1, NOTE_KEYOFF, false);
  EXPECT_EQ(s.voice(kChannels).length, 0u);
  s.voice().flags.set(VoiceFlags::Mute);
  s->ApplyNewNoteAction(0, 1, 61, false);
  EXPECT_EQ(s.voice(kChannels).length, 0u);
  // Unmuted again so that the zero volume alone has to stop the next call.
  s.voice().flags.reset(VoiceFlags::Mute);
  s.voice().volume = 0;
  s->ApplyNewNoteAction(0, 1, 61, false);
  EXPECT_EQ(s.voice(kChannels).length, 0u);
  // There is nothing to compare afterwards; the call just has to return without using the index.
  s->ApplyNewNoteAction(300, 1, 61, false);  // no such voice
}

TEST(NewNoteAction, ForcedCutInIt) {
  Song s = Sounding(NNA_Continue);
  // The last argument forces the cut, which overrides the instrument's Continue action.
  s->ApplyNewNoteAction(0, 0, 61, true);
  EXPECT_EQ(s.voice(kChannels).fadeOutVolume, 0);
  EXPECT_EQ(s.voice().length, 0u);
}

TEST(DuplicateCheck, ActionsOnMatchingVoices) {
  // A note match also needs the same instrument. Instrument 2 plays sample 2, so it fails the
  // sample check as well as the instrument check.
  const struct {
    const char* what;
    uint8_t dct, dna;
    uint32_t newNote, newInstr;
    bool match;
  } cases[] = {
      {"same note", DCT_Note, DNA_NoteCut, 61, 1, true},
      {"other note", DCT_Note, DNA_NoteCut, 62, 1, false},
      {"same note, other instrument", DCT_Note, DNA_NoteCut, 61, 2, false},
      {"same sample", DCT_Sample, DNA_NoteOff, 70, 1, true},
      {"other sample", DCT_Sample, DNA_NoteOff, 70, 2, false},
      {"same instrument", DCT_Instrument, DNA_NoteFade, 40, 1, true},
      {"other instrument", DCT_Instrument, DNA_NoteFade, 40, 2, false},
      {"no check", DCT_None, DNA_NoteCut, 61, 1, false},
  };
  for (const auto& c : cases) {
    // With Continue as the new-note action, a key-off or fade flag on the background voice can
    // only come from the duplicate check.
    Song s = Sounding(NNA_Continue, c.dct, c.dna);
    // Note 61 of instrument 1 sounds in the background; the channel itself plays note 50.
    VoiceState& bg = s.voice(kChannels);
    bg = s.voice();
    bg.masterChannel = 1;
    bg.flags.reset(VoiceFlags::KeyOff | VoiceFlags::NoteFade);
    // Changed after the copy, so the background voice keeps note 61 and is the only one the note
    // check can match.
    s.voice().note = 50;
    s->ApplyNewNoteAction(0, c.newInstr, c.newNote, false);
    // A cut has to show up here too, so it sets one of these flags besides zeroing the volumes.
    const bool touched = bg.flags[VoiceFlags::KeyOff] || bg.flags[VoiceFlags::NoteFade];
    EXPECT_EQ(touched, c.match) << c.what;
    if (c.match && c.dna == DNA_NoteCut) {
      EXPECT_EQ(bg.volume, 0) << c.what;
      EXPECT_EQ(bg.fadeOutVolume, 0) << c.what;
    }
    if (c.match && c.dna == DNA_NoteOff) {
      EXPECT_TRUE(bg.flags[VoiceFlags::KeyOff]) << c.what;
    }
    if (c.match && c.dna == DNA_NoteFade) {
      EXPECT_FALSE(bg.flags[VoiceFlags::KeyOff]) << c.what;
    }
  }
}

TEST(DuplicateCheck, CutOnTheChannelItselfLeavesNoCopy) {
  Song s = Sounding(NNA_Continue, DCT_Note, DNA_NoteCut);
  // The channel's own note is the duplicate. It is cut to volume 0 before the new-note action
  // looks at it, and a voice at volume 0 is not copied.
  s->ApplyNewNoteAction(0, 1, 61, false);
  EXPECT_EQ(s.voice(kChannels).length, 0u);
  EXPECT_EQ(s.voice().volume, 0);
}

TEST(BackgroundVoice, Choice) {
  Song s = Sounding(NNA_Continue);
  auto& voices = quarvel_test::playback(*s).voices;
  EXPECT_EQ(s->GetBackgroundVoice(0), kChannels);
  // Fill every background voice with a loud note.
  for (CHANNELINDEX i = kChannels; i < MAX_CHANNELS; i++) {
    voices[i] = s.voice();
    voices[i].finalVolume = 8192;
    voices[i].volume = 256;
    voices[i].fadeOutVolume = 65536;
    // Sample 1 loops and the copies inherit the flag; left set, 8192 would count as only 4096.
    voices[i].flags.reset(VoiceFlags::Loop);
  }
  // The result 0 means no voice was found, as background voices start at 4.
  EXPECT_EQ(s->GetBackgroundVoice(0), 0) << "all above a quarter of full volume";
  // A looping voice counts half as loud.
  voices[100].finalVolume = 4096;
  voices[100].flags.set(VoiceFlags::Loop);
  EXPECT_EQ(s->GetBackgroundVoice(0), 100);
  // The quietest wins; ties go to the voice further into its envelope.
  voices[50].finalVolume = 100;
  voices[60].finalVolume = 100;
  voices[60].volumeEnvelope.position = 30;
  EXPECT_EQ(s->GetBackgroundVoice(0), 60);
  // A faded voice is taken first.
  voices[200].fadeOutVolume = 0;
  EXPECT_EQ(s->GetBackgroundVoice(0), 200);
  // A requester that has faded out itself takes nothing when no voice is free.
  voices[200].fadeOutVolume = 1;
  s.voice().fadeOutVolume = 0;
  EXPECT_EQ(s->GetBackgroundVoice(0), 0);
  // A free voice is always taken.
  voices[250].length = 0;
  EXPECT_EQ(s->GetBackgroundVoice(0), 250);
}

TEST(BackgroundVoice, NoRoomCutsTheOldNote) {
  Song s = Sounding(NNA_Continue);
  auto& voices = quarvel_test::playback(*s).voices;
  for (CHANNELINDEX i = kChannels; i < MAX_CHANNELS; i++) {
    voices[i] = s.voice();
    // These copies keep their loop flag, so 16384 counts as 8192, the level that was too loud to
    // replace in the test above.
    voices[i].finalVolume = 16384;
    voices[i].fadeOutVolume = 65536;
  }
  // A copy by value, taken before the call, to show that the occupied voice is not overwritten.
  const VoiceState before = voices[kChannels];
  s->ApplyNewNoteAction(0, 1, 64, false);
  EXPECT_EQ(s.voice().length, 0u);
  EXPECT_EQ(voices[kChannels].masterChannel, before.masterChannel);
  EXPECT_EQ(voices[kChannels].fadeOutVolume, 65536);
}
