// Damaged songs and odd voice states must not crash, hang or read out of bounds: envelope
// indices beyond the points, huge or zero periods and rates, notes out of range.
#include <limits>

#include "notes/notes_support.hpp"

using namespace notes_test;

// Envelope indices are damaged twice, once while the song is built and again on the finished
// instrument. The first pass covers whatever MakeSong does with bad data, the second the per-tick
// code. The end of the test calls EnvelopeValueAt directly, without a song.
TEST(Hostile, EnvelopeIndicesBeyondThePoints) {
  for (ModuleType type : {ModuleType::IT, ModuleType::XM, ModuleType::QVLM}) {
    Song s = MakeSong(type, true, [](quarvel_test::SongBuilder& b) {
      b.instrument(1, 1, [](SongInstrument& ins) {
        for (InstrumentEnvelope* e : {&ins.volumeEnvelope, &ins.panEnvelope, &ins.pitchEnvelope}) {
          e->AddPoint(0, 64);
          e->AddPoint(3, 200);  // value above the range
          e->loopStart = 250;
          e->loopEnd = 251;
          e->sustainStart = 240;
          e->sustainEnd = 255;
          e->releasePoint = 2;  // beyond the two points
          e->flags = EnvelopeFlags::Enabled | EnvelopeFlags::Loop | EnvelopeFlags::Sustain | EnvelopeFlags::Carry;
        }
      });
    });
    // Undo the load clean-up to see the engine cope on its own.
    for (uint32_t i = 0; i < 3; i++) {
      InstrumentEnvelope& e = s.instrument(1).GetEnvelope(i);
      e.loopStart = 250;
      e.loopEnd = 251;
      e.sustainStart = 240;
      e.sustainEnd = 255;
    }
    Play(s, 61, 1);
    for (int t = 0; t < 50; t++) {
      s.at_tick(t % 6);
      s.update();
      // The release comes after 21 updates and leaves 29 more, so the bad sustain and loop indices
      // are met both with the key held and after it is let go.
      if (t == 20) s->ReleaseNote(s.voice());
    }
    EXPECT_LE(s.voice().finalPan, 256);
    EXPECT_GE(s.voice().finalPan, 0);
  }
  InstrumentEnvelope over;
  over.AddPoint(0, 10);
  over.pointCount = 100000;  // claims more points than it can hold
  // Only the sign is checked, because the value depends on how the excess points are treated. The
  // next call passes a maximum of 0, the divisor when a point value is scaled to the range, and
  // must give 0.
  EXPECT_GE(CSoundFile::EnvelopeValueAt(over, 1u << 31, 256, 64), 0);
  EXPECT_EQ(CSoundFile::EnvelopeValueAt(over, 0, 256, 0), 0);
}

TEST(Hostile, ExtremePitchValues) {
  for (ModuleType type : {ModuleType::MOD, ModuleType::S3M, ModuleType::XM, ModuleType::IT, ModuleType::MTM}) {
    for (bool linear : {false, true}) {
      Song s = MakeSong(type, type == ModuleType::IT || type == ModuleType::XM,
                        [&](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides, linear); });
      for (uint32_t note : {1u, 120u, 121u, 131u, 200u, 250u}) {
        for (int32_t ft : {-128, -1, 0, 127, 100000, -100000}) {
          for (uint32_t c5 : {0u, 1u, 8363u, 0xFFFFFFFFu}) {
            // The period is fed straight into both inverse conversions, so whatever comes out for
            // a note above 120 or a c5 of 0 has to be accepted there as well.
            const uint32_t p = s->NoteToPeriod(note, ft, c5);
            (void)s->PeriodToFrequency(p, c5, 255);
            (void)s->PeriodToNote(p, ft, c5);
          }
        }
      }
      // These periods sit on both sides of the 16-bit limit and at the signed and unsigned 32-bit
      // limits, where a narrower or signed intermediate value would wrap.
      for (uint32_t p : {1u, 2u, 65535u, 65536u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        (void)s->PeriodToFrequency(p, 8363, 0);
        EXPECT_LE(s->PeriodToNote(p, 0, 8363), 120u);
      }
      VoiceState& v = s.voice();
      for (int32_t period : {1, std::numeric_limits<int32_t>::max()}) {
        for (int32_t amount : {-1020, 1020, std::numeric_limits<int32_t>::min() / 2, std::numeric_limits<int32_t>::max() / 2}) {
          // Reset for each amount so that slides do not add up. The large amounts would overflow a
          // plain 32-bit sum: 2147483647 + 1073741823 is beyond int32_t. From period 1, a downward
          // slide must still stop at 1.
          v.period = period;
          s->SlideFrequency(v, amount);
          EXPECT_GE(v.period, 1);
        }
      }
      // The increment is inversely proportional to the sample rate, so a rate of 0 must give 0
      // instead of a division by zero. A rate of 1 then gives the largest increments, which must
      // not wrap to a negative number.
      s->m_MixerSettings.sampleRate = 0;
      EXPECT_EQ(s->VoiceIncrement(v, 1000, 0), 0);
      s->m_MixerSettings.sampleRate = 1;
      EXPECT_GE(s->VoiceIncrement(v, std::numeric_limits<int32_t>::max(), 255), 0);
    }
  }
}

TEST(Hostile, OddVoiceStatesThroughTheUpdate) {
  Song s = MakeSong(ModuleType::XM, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  SongSample& smp = s.sample(1);
  smp.vibratoDepth = 255;
  smp.vibratoRate = 255;
  smp.vibratoSweep = 1;
  smp.vibratoType = 4;
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  // Written after Play so that starting the note cannot replace these values before the first
  // update.
  v.flags.set(VoiceFlags::Vibrato | VoiceFlags::Tremolo | VoiceFlags::Glissando | VoiceFlags::Portamento);
  v.vibratoDepth = v.tremoloDepth = v.panbrelloDepth = 255;
  v.vibratoSpeed = v.tremoloSpeed = v.panbrelloSpeed = 255;
  v.vibratoType = v.tremoloType = v.panbrelloType = 7;
  v.command = EffectCommand::Arpeggio;
  v.arpeggioMemory = 0xFF;
  // Panbrello is read from the row's cell and arpeggio from the voice's command, so setting the
  // two differently runs both in the same update.
  v.rowCell.command = EffectCommand::Panbrello;
  v.volume = 1000;
  v.channelVolume = -5;
  v.pan = 9999;
  v.volumeSwing = 1 << 20;
  v.note = 250;
  for (int t = 0; t < 40; t++) {
    // Rows of three ticks take the arpeggio through all its steps, and 40 updates cross the row
    // boundary 13 times.
    s.at_tick(t % 3, 3);
    s.update();
    EXPECT_GE(v.finalVolume, 0);
    EXPECT_GE(v.finalPan, 0);
    EXPECT_LE(v.finalPan, 256);
  }
  v.command = EffectCommand::Tremor;
  v.tremorParam = 0;
  for (ModuleType type : {ModuleType::S3M, ModuleType::IT, ModuleType::XM}) {
    Song t = MakeSong(type, true);
    Play(t, 61, 1);
    t.voice().command = EffectCommand::Tremor;
    t.voice().tremorParam = 0;
    // With both format flags cleared, the three types run without their special tremor handling. A
    // cycle length made from the two halves of the parameter alone would be zero here.
    t->m_PlaybackBehaviour.set(PB::ItTremor, false);
    t->m_PlaybackBehaviour.set(PB::Ft2Tremor, false);
    for (int i = 0; i < 10; i++) t.update();  // zero on and off times
  }
}

TEST(Hostile, NoteAndInstrumentNumbersOutOfRange) {
  Song s = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) {
    b.instrument(3, 1, [](SongInstrument& ins) {
      // Instrument 3 sends every note to sample 5000 and note 255, so even a valid instrument and
      // note lead to bad numbers.
      ins.sampleMap.fill(5000);
      ins.noteMap.fill(255);
    });
  });
  VoiceState& v = s.voice();
  for (uint32_t note : {0u, 1u, 120u, 121u, 128u, 129u, 200u, 251u, 252u, 253u, 254u, 255u, 1000u}) {
    for (uint32_t instr : {0u, 1u, 3u, 255u, 256u, 70000u}) {
      v.newNote = static_cast<NoteValue>(note);
      // The cell holds the note converted to NoteValue, while the calls below get the full number,
      // up to 1000.
      v.rowCell.note = static_cast<NoteValue>(note);
      s->ApplyInstrument(v, instr, false);
      s->ApplyInstrument(v, instr, true);
      s->TriggerNote(v, note, false);
      s->TriggerNote(v, note, true);
      s->ApplyNewNoteAction(0, instr, note, false);
      s->ApplyNewNoteAction(0, instr, note, true);
      // One song serves all 78 combinations, so each update also has to cope with what the earlier
      // calls left behind.
      s.update();
    }
  }
  SUCCEED();
}
