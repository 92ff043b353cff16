// MadTracker 2 and Galaxy Sound System readers.
#include <cmath>
#include <functional>
#include <sstream>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "common/song_builder.hpp"
#include "formats/formats_support.hpp"
#include "quarvel/quarvel.hpp"

using namespace formats_test;
using quarvel_test::AmWriter;
using quarvel_test::Mt2Writer;

// Builds MadTracker 2 and Galaxy Sound System files in memory with Mt2Writer and AmWriter, loads
// them, and compares the resulting song model with what was written. Mt2Song() and AmSong() supply
// a complete song for the later tests, which check it as it stands or change a few writer fields
// or finished bytes before loading. Expected values are literals or come from the same Sine8() and
// Saw16() generators that filled the samples, so those generators must stay deterministic. Tests
// that edit finished bytes depend on the exact section sizes of the written file and must be
// adjusted whenever Mt2Song() changes size.
TEST(Mt2, HeaderTextsAndPatterns) {
  Mt2Writer w;
  w.samplesPerTick = 882;  // 125 BPM
  // A stored speed of 0 is expected to load as the default of 6 ticks per row.
  w.speed = 0;
  w.linesPerBeat = 8;
  w.orders = {1, 0};
  quarvel_test::ByteWriter extra;
  // Chunk layout is a four-byte id, a 32-bit length and the payload. The length here covers six
  // zero bytes plus "artist" and its terminator, 6 + 7 = 13, and has to be kept in step with the
  // text.
  extra.text("SUM").u8(0).u32le(6 + 7).zeros(6).text("artist").u8(0);
  // The length 8 is "intro" with its terminator (6) plus "a" with its terminator (2); the names
  // apply to the patterns in order.
  extra.text("PATN").u32le(8).text("intro").u8(0).text("a").u8(0);
  w.extraChunks = extra.bytes;
  // Unpacked pattern 0 of 2 rows: C-4 (note 49) instrument 1, volume 0x30, speed 3.
  Bytes p0(2 * 4 * 7, 0);
  // Seven bytes make one cell. Note 49 loads as 61, twelve higher, and volume 0x30 as 0x20, since
  // the volume range starts at 0x10. The 0x0F and the 3 become the speed command.
  const uint8_t cell[7] = {49, 1, 0x30, 0, 0x0F, 0, 3};
  std::copy(cell, cell + 7, p0.begin());
  // Cells are stored row by row, so with four channels row 1, channel 1 is cell 1 * 4 + 1 = 5, and
  // its first byte is the note.
  p0[7 * 5] = 97;  // row 1, channel 1: key off
  // Packed pattern 1: a run of 3 rows of one cell in channel 0, then the rest empty.
  Bytes p1{0xFF, 2, 0x01 | 0x02, 61, 2, 0xFF, 60, 0, 0xFF, 191, 0};
  w.patterns = {{2, p0}, {64, p1}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MT2);
  EXPECT_EQ(l->m_MadeWithTracker, "MadTracker 2.0");
  EXPECT_EQ(l->m_SongName, "mt2 song");
  EXPECT_EQ(l->m_SongArtist, "artist");
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(l->m_DefaultRowsPerBeat, 8u);
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(l->HasFlag(SongFlags::ExtendedFilterRange));
  EXPECT_EQ(Orders(*l, 2), (std::vector<PATTERNINDEX>{1, 0}));
  EXPECT_EQ(quarvel_test::patterns(*l)[0].name, "intro");
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.volumeParam, 0x20);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 1, 1).note, NOTE_KEYOFF);

  // Bit 0 selects packed patterns, which run down one channel after another. In p1, 0xFF 2 means
  // three rows of the cell that follows, whose mask 0x03 announces a note and an instrument. 0xFF
  // 60 0 adds 61 empty rows to complete the 64 of channel 0, and 0xFF 191 0 covers the 192 cells
  // of the other three channels.
  w.flags = 1;
  Loaded packed = Load(w.build());
  ASSERT_TRUE(packed.ok);
  for (ROWINDEX row = 0; row < 3; row++) {
    EXPECT_EQ(packed.cell(1, row, 0).note, 73) << row;
    EXPECT_EQ(packed.cell(1, row, 0).instrument, 2) << row;
  }
  EXPECT_TRUE(packed.cell(1, 3, 0).IsEmpty());
  SurvivesDamage(w.build());
}

TEST(Mt2, Identification) {
  Mt2Writer w;
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMT2, w.build()));
  // The unary plus turns each lambda into a plain function pointer. Without it the list elements
  // would have different closure types and the loop could not deduce one. The sample count 4000 is
  // the first one refused; 3999 is still accepted in a later test.
  for (auto change : {+[](Mt2Writer &m) { m.version = 0x300; }, +[](Mt2Writer &m) { m.channels = 65; },
                      +[](Mt2Writer &m) { m.channels = 0; }, +[](Mt2Writer &m) { m.numSamples = 4000; }}) {
    Mt2Writer bad;
    change(bad);
    EXPECT_FALSE(Accepts(&CSoundFile::LoadMT2, bad.build()));
  }
  Mt2Writer unregistered;
  quarvel_test::ByteWriter extra;
  // The length is 6 + 13, the text being twelve letters and a terminator. This particular artist
  // text marks an unregistered copy and must not end up as the artist.
  extra.text("SUM").u8(0).u32le(6 + 13).zeros(6).text("Unregistered").u8(0);
  unregistered.extraChunks = extra.bytes;
  EXPECT_EQ(Load(unregistered.build())->m_SongArtist, "");
}

TEST(Am, BothVersions) {
  AmWriter w;
  w.title = "galaxy";
  // The flag bit is inverted with respect to the song model: 0 here gives linear slides, and the 1
  // set for the old version below turns them off.
  w.flags = 0;
  w.channels = 3;
  w.speed = 4;
  w.tempo = 130;
  w.globalVolume = 50;
  // In the new version the byte is a pan position that gets doubled, so 0 stays 0 and 128 becomes
  // 256, while 200 lies above that range and mutes the channel.
  w.channelBytes = {0, 128, 200};
  w.orders = {0, 0};
  // The low bits of the first byte select channel 1. Bit 0x80 brings parameter 5 and then effect
  // 0x0F, 0x40 brings instrument 1 and note 60, and 0x20 brings volume 100. A zero ends the row.
  // Row 1 holds instrument 1 on channel 2 with note 0x80, a key off. The data stops after two rows
  // although the pattern declares 32.
  Bytes p{0x80 | 0x40 | 0x20 | 1, 0x05, 0x0F, 1, 60, 100, 0, 0x40 | 2, 1, 0x80, 0};
  w.patterns = {{0, {32, p}}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::J2B);
  EXPECT_EQ(l->m_MadeWithTracker, "Galaxy Sound System (new version)");
  EXPECT_EQ(l->m_SongName, "galaxy");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(130));
  EXPECT_EQ(l->m_DefaultGlobalVolume, 100u);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 0);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 256);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Mute]);
  // Three entries are requested from a list of two, so the last one shows that the order list ends
  // in a stop marker.
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 0, ORDER_STOP}));
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 1);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  // The new version scales the stored 100 down to 50; the old version takes the same byte as a 0
  // to 64 volume and limits it to 64, as checked below.
  EXPECT_EQ(c.volumeParam, 50);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 5);
  EXPECT_EQ(l.cell(0, 1, 2).note, NOTE_KEYOFF);

  // Copying w keeps the title, orders and pattern bytes identical, so differences in the result
  // come from the version and the two fields changed here.
  AmWriter old = w;
  old.newVersion = false;
  old.flags = 1;
  // The old version mutes through bit 0x80 and multiplies the pan by four: 10 gives 40, and 100
  // would give 400 but is limited to 256.
  old.channelBytes = {0x80, 10, 100};
  Loaded o = Load(old.build());
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o->m_MadeWithTracker, "Galaxy Sound System (old version)");
  EXPECT_FALSE(o->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(o->m_ChannelSettings[0].flags[VoiceFlags::Mute]);
  EXPECT_EQ(o->m_ChannelSettings[1].pan, 40);
  EXPECT_EQ(o->m_ChannelSettings[2].pan, 256);
  EXPECT_EQ(o.cell(0, 0, 1).volumeParam, 64);
  SurvivesDamage(w.build());
}

TEST(Am, Identification) {
  AmWriter w;
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAM, w.build()));
  AmWriter short_ = w;
  // A header this short has no room for channel bytes, so they are removed as well and the refusal
  // is down to the size alone.
  short_.headerSize = 72;
  short_.channelBytes.clear();
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAM, short_.build()));
  AmWriter silent = w;
  silent.channels = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAM, silent.build()));
}

// ---------------------------------------------------------------- instruments and samples

namespace {

using quarvel_test::AmEnvelope;
using quarvel_test::AmInstrument;
using quarvel_test::AmSample;
using quarvel_test::Mt2Envelope;
using quarvel_test::Mt2Instrument;
using quarvel_test::Mt2Sample;
using quarvel_test::RecordingLog;

std::vector<int8_t> Sine8(size_t n, int period) {
  std::vector<int8_t> v;
  // The peak of 100 stays within int8_t, and rounding instead of truncating keeps both half waves
  // symmetrical.
  for (size_t i = 0; i < n; i++) v.push_back(int8_t(std::lround(100 * std::sin(2 * M_PI * double(i) / period))));
  return v;
}

std::vector<int16_t> Saw16(size_t n, int period, int scale) {
  std::vector<int16_t> v;
  // The remainder is cast to int before the subtraction; in size_t the first half of each period
  // would wrap to a huge number instead of going negative. For period 40 and scale 500 the values
  // run from -10000 to 9500, and callers must pick a scale that keeps them within 16 bits.
  for (size_t i = 0; i < n; i++) v.push_back(int16_t((int(i % period) - period / 2) * scale));
  return v;
}

Bytes AsBytes(const std::vector<int8_t> &v) { return Bytes(v.begin(), v.end()); }
Bytes AsBytes16(const std::vector<int16_t> &v) {
  Bytes b;
  // Writes the low byte first. The cast to uint16_t makes the shift work on the plain bit pattern
  // of negative values.
  for (int16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(uint16_t(x) >> 8));
  return b;
}

// Peak of the first seconds of the song rendered through the public interface; -1 for a
// value that is not finite.
float RenderedPeak(const Bytes &file, size_t frames = 44100 * 2) {
  const RenderSummary r = RenderInProcess(file, 44100, frames);
  // Returning -1 makes both forms of check used here fail, "greater than 0.05" for audible output
  // and "at least 0" for finite output.
  return r.notFinite ? -1.0f : static_cast<float>(r.peak);
}

// Unpacked MT2 pattern of one channel with the given (row, note, instrument) events.
Bytes Mt2Pattern(uint32_t rows, uint32_t channels, std::initializer_list<std::array<uint8_t, 4>> events) {
  // Cells not named by an event stay zero, which is an empty cell. The position of an event is
  // (row * channels + channel) * 7, so {8, 1, 61, 1} in two channels writes the note to byte 119
  // and the instrument to byte 120. Nothing checks the range, so events must lie inside the given
  // rows and channels.
  Bytes p(rows * channels * 7, 0);
  for (const auto &e : events) {  // row, channel, note, instrument
    p[(e[0] * channels + e[1]) * 7] = e[2];
    p[(e[0] * channels + e[1]) * 7 + 1] = e[3];
  }
  return p;
}

// Two samples played by one instrument: the low half of the keyboard the 8-bit sine, the high
// half the 16-bit stereo saw two semitones up.
Mt2Writer Mt2Song() {
  Mt2Writer w;
  w.channels = 2;
  // The two events reach both samples: note 37 falls into the low half of the group map and note
  // 61 into the high half.
  w.patterns = {{32, Mt2Pattern(32, 2, {{0, 0, 37, 1}, {8, 1, 61, 1}})}};
  Mt2Instrument ins;
  ins.slot = 0;
  ins.name = "lead";
  ins.groupMap.assign(96, 0);
  // Entries 0 to 47 use group 0 and entries 48 to 95 use group 1. The groups below name samples
  // counted from zero, which load into slots 1 and 2.
  std::fill(ins.groupMap.begin() + 48, ins.groupMap.end(), 1);
  ins.groups = {{.sample = 0}, {.sample = 1, .pitch = 2}};
  ins.fadeout = 300;
  ins.nna = 2;
  ins.vibratoType = 1;
  ins.vibratoDepth = 8;
  ins.vibratoRate = 20;
  // Flag 1 enables an envelope, 2 its sustain point and 4 its loop. The array order is volume,
  // pan, pitch, filter, matching bits 0 to 3 of storedEnvelopes.
  ins.envelopes[0] = {.flags = 1 | 2, .sustain = 1, .points = {{0, 64}, {10, 32}, {40, 0}}};
  ins.envelopes[1] = {.flags = 1 | 4, .loopStart = 0, .loopEnd = 1, .points = {{0, 0}, {20, 64}}};
  ins.envelopes[3] = {.flags = 1, .points = {{0, 64}, {30, 0}}};
  ins.storedEnvelopes = 0x0B;  // volume, pan and filter stored, pitch left out
  w.instruments = {ins};
  // Sample data is stored as differences between neighbouring values, so a reader that loses one
  // value gets everything after it wrong.
  Mt2Sample sine{.name = "sine", .data = Mt2Sample::Delta8(Sine8(1000, 50)), .frequency = 22050};
  sine.loopType = 1;
  sine.loopStart = 100;
  sine.loopEnd = 900;
  // 0x4000 loads as 128, half of the song model's full volume of 256, and the signed pan of -64
  // loads as 64 on a scale centred at 128.
  sine.volume = 0x4000;
  sine.pan = -64;
  std::vector<int16_t> saw = Saw16(200, 40, 500), right = Saw16(200, 20, -700);
  Mt2Sample stereo{.name = "stereo saw", .frequency = 44100, .depth = 2, .channels = 2};
  stereo.data = Mt2Sample::Delta16(saw);
  const Bytes r = Mt2Sample::Delta16(right);
  // Stereo data is the whole left channel followed by the whole right one, each delta coded from
  // its own start; the loaded sample is interleaved instead.
  stereo.data.insert(stereo.data.end(), r.begin(), r.end());
  stereo.loopType = 2;
  stereo.loopStart = 0;
  stereo.loopEnd = 200;
  // A root note of 12 puts the sample an octave up, which halves the stored 44100 to a c5Speed of
  // 22050.
  stereo.note = 12;
  w.samples = {sine, stereo};
  return w;
}

// Where Mt2Song() stores the first instrument's record length: after the header, the empty drum
// and extra sections, the pattern and the instrument's name.
constexpr size_t kMt2FirstInstrumentLength = 382 + 2 + 4 + (6 + 32 * 2 * 7) + 32;

}  // namespace

TEST(Mt2, InstrumentsSamplesAndTheirData) {
  Loaded l = Load(Mt2Song().build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumInstruments(), 1);
  ASSERT_EQ(l->GetNumSamples(), 2);
  const SongInstrument &ins = *l->GetInstrument(1);
  EXPECT_STREQ(ins.name, "lead");
  EXPECT_EQ(ins.fadeOut, 300u);
  EXPECT_EQ(ins.newNoteAction, NNA_NoteOff);
  // Group note n is pattern note n + 1, which plays as song note n + 13.
  const struct {
    // Song notes count from 1, so the map entry of a note is at note - 1.
    uint32_t note;
    SAMPLEINDEX sample;
    uint8_t playedAs;
  } map[] = {{13, 1, 13}, {48, 1, 48}, {60, 1, 60}, {61, 2, 63}, {108, 2, 110}, {12, 0, 12}, {109, 0, 109}};
  // The boundary lies between notes 60 and 61: 61 is group note 48, the first of group 1, and
  // plays as 63 because of that group's pitch of 2. Notes 12 and 109 lie just outside the 96
  // mapped notes, so they have no sample and keep their own number.
  for (const auto &m : map) {
    SCOPED_TRACE(m.note);
    EXPECT_EQ(ins.sampleMap[m.note - 1], m.sample);
    EXPECT_EQ(ins.noteMap[m.note - 1], m.playedAs);
  }

  const SongSample &sine = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "sine");
  EXPECT_EQ(sine.length, 1000u);
  EXPECT_FALSE(sine.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(sine.flags[SampleFlags::Loop]);
  EXPECT_FALSE(sine.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(sine.loopStart, 100u);
  EXPECT_EQ(sine.loopEnd, 900u);
  EXPECT_EQ(sine.c5Speed, 22050u);
  EXPECT_EQ(sine.volume, 128);
  EXPECT_EQ(sine.pan, 64);
  EXPECT_EQ(sine.vibratoType, 1);
  EXPECT_EQ(sine.vibratoDepth, 8);
  EXPECT_EQ(sine.vibratoRate, 20);
  const std::vector<int8_t> expected = Sine8(1000, 50);
  ASSERT_TRUE(sine.HasData());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sine.Data8()));

  const SongSample &saw = l->GetSample(2);
  EXPECT_EQ(saw.length, 200u);
  EXPECT_TRUE(saw.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(saw.flags[SampleFlags::Stereo]);
  EXPECT_TRUE(saw.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(saw.c5Speed, 22050u);  // an octave up from its root note
  ASSERT_TRUE(saw.HasData());
  const std::vector<int16_t> left = Saw16(200, 40, 500), right = Saw16(200, 20, -700);
  // Frame 1 depends on the first real delta, 39 and 40 straddle the point where the left saw jumps
  // back, and 199 is the last frame, where an error in any earlier delta would still show.
  for (size_t i : {0u, 1u, 39u, 40u, 199u}) {
    EXPECT_EQ(saw.Data16()[2 * i], left[i]) << i;
    EXPECT_EQ(saw.Data16()[2 * i + 1], right[i]) << i;
  }
  EXPECT_GT(RenderedPeak(Mt2Song().build()), 0.05f);
}

TEST(Mt2, EnvelopesLandInTheSongModel) {
  Loaded l = Load(Mt2Song().build());
  ASSERT_TRUE(l.ok);
  const SongInstrument &ins = *l->GetInstrument(1);
  const struct {
    const char *name;
    // A reference into the loaded song, so l has to outlive the table.
    const InstrumentEnvelope &env;
    bool enabled, sustain, loop, filter;
    std::vector<std::pair<uint16_t, uint8_t>> points;
  } cases[] = {
      {"volume", ins.volumeEnvelope, true, true, false, false, {{0, 64}, {10, 32}, {40, 0}}},
      {"pan", ins.panEnvelope, true, false, true, false, {{0, 0}, {20, 64}}},
      {"filter in the pitch slot", ins.pitchEnvelope, true, false, false, true, {{0, 64}, {30, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.env.IsEnabled(), c.enabled);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Sustain], c.sustain);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Loop], c.loop);
    EXPECT_EQ(c.env.flags[EnvelopeFlags::Filter], c.filter);
    // An assertion rather than an expectation, because the loop below indexes both lists by this
    // count.
    ASSERT_EQ(c.env.size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); i++) {
      EXPECT_EQ(c.env.ticks[i], c.points[i].first) << i;
      EXPECT_EQ(c.env.values[i], c.points[i].second) << i;
    }
  }
  EXPECT_EQ(ins.volumeEnvelope.sustainStart, 1);
  EXPECT_EQ(ins.panEnvelope.loopEnd, 1);

  // Loop and sustain points beyond the point list, values above 64, a pitch envelope in use.
  Mt2Writer w = Mt2Song();
  // With two points the valid indexes are 0 and 1, so sustain 5 and loop end 7 must cost the
  // envelope these flags, while the value 200 is limited to 64.
  w.instruments[0].envelopes[0] = {.flags = 1 | 2 | 4, .sustain = 5, .loopStart = 1, .loopEnd = 7, .points = {{0, 200}, {5, 10}}};
  w.instruments[0].envelopes[2] = {.flags = 1, .points = {{0, 32}, {8, 48}}};
  // Bit 2 now stores the pitch envelope too. Pitch and filter share one slot in the song model,
  // and the enabled pitch envelope wins over the filter envelope that Mt2Song() still carries.
  w.instruments[0].storedEnvelopes = 0x0F;
  Loaded odd = Load(w.build());
  ASSERT_TRUE(odd.ok);
  const SongInstrument &o = *odd->GetInstrument(1);
  EXPECT_FALSE(o.volumeEnvelope.flags[EnvelopeFlags::Sustain]);
  EXPECT_FALSE(o.volumeEnvelope.flags[EnvelopeFlags::Loop]);
  EXPECT_EQ(o.volumeEnvelope.values[0], 64);
  EXPECT_FALSE(o.pitchEnvelope.flags[EnvelopeFlags::Filter]);
  EXPECT_EQ(o.pitchEnvelope.values[1], 48);
}

TEST(Mt2, WhatLiesBetweenPatternsAndInstrumentsIsSkipped) {
  Loaded plain = Load(Mt2Song().build());
  ASSERT_TRUE(plain.ok);
  const struct {
    const char *name;
    uint16_t version;
    uint32_t flags;
    uint32_t mask;
    bool drums;
  } cases[] = {
      {"automation", 0x203, 0x02, 0x05, false},
      {"automation before 2.03", 0x202, 0x02, 0x03, false},
      {"drum and master automation", 0x203, 0x02 | 0x08 | 0x10, 0x01, true},
      {"drum patterns", 0x203, 0, 0, true},
      {"empty automation", 0x203, 0x02, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Mt2Writer w = Mt2Song();
    w.version = c.version;
    w.flags = c.flags;
    w.automationMask = c.mask;
    w.drums = c.drums;
    if (c.drums) {
      w.drumPatterns = {16, 3};
      // Samples are counted from zero here: the first drum uses slot 2, the second slot 1, and the
      // third names slot 8, which a song of two samples does not have.
      w.drumSamples = {1, 0, 7};
    }
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l->GetNumSamples(), 2);
    // Sample data comes after the sections in question, so a wrong number of skipped bytes would
    // shift it. Comparing with the plain song exposes that even where the load itself succeeds.
    const SongSample &a = l->GetSample(1), &b = plain->GetSample(1);
    ASSERT_TRUE(a.HasData());
    EXPECT_TRUE(std::equal(a.Data8(), a.Data8() + a.length, b.Data8()));
    EXPECT_EQ(l->GetSample(2).length, 200u);
    if (c.drums) {
      // One instrument per drum whose sample exists (the third one's does not), named by its
      // number.
      ASSERT_EQ(l->GetNumInstruments(), 8);
      // Instrument 1 is still the lead, so the drums start at 2.
      EXPECT_STREQ(l->GetInstrument(2)->name, "Drum #1");
      EXPECT_EQ(l->GetInstrument(2)->sampleMap[60], 2);
      EXPECT_STREQ(l->GetInstrument(3)->name, "Drum #2");
      EXPECT_EQ(l->GetInstrument(3)->sampleMap[0], 1);
      // The drum without a sample leaves no gap, so the fourth drum directly follows the second.
      // The total of 8 is the lead plus seven drums.
      EXPECT_STREQ(l->GetInstrument(4)->name, "Drum #4");
    } else {
      EXPECT_EQ(l->GetNumInstruments(), 1);
    }
  }
}

TEST(Mt2, EarlyVersionsStoreEveryEnvelopeAndAShortLength) {
  Mt2Writer w = Mt2Song();
  w.version = 0x201;
  const Bytes good = w.build();
  Loaded l = Load(good);
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(l->GetInstrument(1)->volumeEnvelope.IsEnabled());
  EXPECT_EQ(l->GetSample(1).length, 1000u);
  // Files that give 32 as the record length still hold the header and all four envelopes.
  Bytes quirk = good;
  const size_t at = kMt2FirstInstrumentLength;
  // Proves that the computed offset really points at the record length before bytes are changed
  // there. The length is 108 bytes of header plus four envelopes of 72, 396 in total.
  ASSERT_EQ(quirk[at] | quirk[at + 1] << 8, 108 + 4 * 72);
  quirk[at] = 32;
  quirk[at + 1] = 0;
  // The record proper begins after the four length bytes. The 32 extra bytes go behind its 396,
  // because a reader of such a file takes the full record and then still moves on by the stated
  // 32; without them the following instruments would be read from the wrong place.
  quirk.insert(quirk.begin() + at + 4 + 108 + 4 * 72, 32, 0);
  Loaded q = Load(quirk);
  ASSERT_TRUE(q.ok);
  EXPECT_TRUE(q->GetInstrument(1)->volumeEnvelope.IsEnabled());
  EXPECT_EQ(q->GetSample(2).length, 200u);
  EXPECT_EQ(q->GetSample(2).Data16()[2], l->GetSample(2).Data16()[2]);
}

TEST(Mt2, ExternalSamplesAreReportedAndSkipped) {
  Mt2Writer w = Mt2Song();
  w.samples[0].flags = 0x02;
  w.samples[0].storedLength = 4000;
  w.samples[0].externalName = "C:\\drums\\kick.wav";
  const Bytes bytes = w.build();
  // The song is created by hand instead of through Load(), since the log has to be attached before
  // loading starts.
  auto song = std::make_unique<CSoundFile>();
  RecordingLog log;
  song->SetCustomLog(&log);
  ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(bytes.data(), bytes.size())));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LogWarning);
  EXPECT_EQ(log.messages()[0].text,
            "Loading external sample 1 ('C:\\drums\\kick.wav') failed: External samples are not supported.");
  EXPECT_FALSE(song->GetSample(1).HasData());
  EXPECT_EQ(song->GetSample(1).length, 0u);
  ASSERT_TRUE(song->GetSample(2).HasData());
  // Index 2 is the left value of frame 1 in the interleaved data. It matches only if the reader
  // moved past the external sample's file name and found the next sample at the right place.
  EXPECT_EQ(song->GetSample(2).Data16()[2], Saw16(200, 40, 500)[1]);
}

TEST(Mt2, DamagedInstrumentSectionsSurvive) {
  const Bytes good = Mt2Song().build();
  // Cut at every byte of the first instrument record and of the first sample headers, and at
  // many points of the rest.
  const size_t firstRecord = kMt2FirstInstrumentLength - 32, firstSample = firstRecord + 36 + 328 + 254 * 36;
  const auto cutHere = [&](size_t n) {
    // The first range covers the instrument's name, length and record, 36 + 328 bytes, with some
    // margin; the second covers both sample headers of 62 bytes and 8 bytes beyond. Elsewhere one
    // cut in 41 keeps the run time down.
    return (n >= firstRecord && n < firstRecord + 400) || (n >= firstSample && n < firstSample + 2 * 62 + 8) || n % 41 == 0;
  };
  // Guards the offset arithmetic: if the record sizes changed, the dense cuts would silently hit
  // the wrong bytes.
  ASSERT_EQ(std::string(good.begin() + firstSample, good.begin() + firstSample + 4), "sine");
  for (size_t n = firstRecord - 40; n < good.size(); n++) {
    if (!cutHere(n)) continue;
    Loaded l = Load(Bytes(good.begin(), good.begin() + n));
    // A shortened file may be refused or may load in part. Either is accepted, but a song that
    // loads must also survive being walked from start to end.
    if (l.ok) l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
  }
  SurvivesDamage(good, 7);
  const struct {
    const char *name;
    std::function<void(Mt2Writer &)> change;
  } hostile[] = {
      {"huge group count", [](Mt2Writer &w) { w.instruments[0].groups.resize(300, {.sample = 200}); }},
      {"group map beyond the groups", [](Mt2Writer &w) { w.instruments[0].groupMap.assign(96, 250); }},
      {"sample length beyond the file", [](Mt2Writer &w) { w.samples[0].storedLength = 0xFFFFFFF0u; }},
      {"loop beyond the sample", [](Mt2Writer &w) { w.samples[0].loopEnd = 0x7FFFFFFF; }},
      {"sample count far beyond the slots", [](Mt2Writer &w) { w.numSamples = 3999; }},
      {"automation of every parameter", [](Mt2Writer &w) { w.flags = 0x02; w.automationMask = 0xFFFFFFFF; }},
      {"long drum patterns", [](Mt2Writer &w) { w.drums = true; w.drumPatterns.assign(3, 2000); }},
  };
  for (const auto &h : hostile) {
    SCOPED_TRACE(h.name);
    Mt2Writer w = Mt2Song();
    h.change(w);
    const Bytes bytes = w.build();
    Loaded l = Load(bytes);
    ASSERT_TRUE(l.ok);
    for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) {
      // Keeps a false length field from producing a sample larger than the file it came from.
      EXPECT_LE(l->GetSample(s).GetSampleSizeInBytes(), bytes.size()) << s;
    }
    // A tenth of a second is enough to run the mixer; silence passes, and only values that are not
    // finite fail.
    EXPECT_GE(RenderedPeak(bytes, 4410), 0.0f);
  }
  // Drum patterns counted far beyond the file.
  {
    Mt2Writer w = Mt2Song();
    w.drums = true;
    Bytes bytes = w.build();
    // The count follows the 382-byte header and the two-byte length of the drum section. With both
    // bytes at 0xFF it reads 65535.
    bytes[382 + 2] = bytes[382 + 3] = 0xFF;
    Loaded l = Load(bytes);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetNumSamples(), 2);
  }
  // An external file name whose stored length runs past the end of the file.
  Mt2Writer w = Mt2Song();
  w.samples[1].flags = 0x02;
  w.samples[1].storedLength = 10;
  w.samples[1].externalName = std::string(30, 'x');
  Bytes bytes = w.build();
  // The file ends with a four-byte name length, 12 more bytes and the 30 characters of the name.
  // Setting the third length byte to 0x7F raises the length to more than eight million.
  bytes[bytes.size() - 30 - 12 - 4 + 2] = 0x7F;
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetSample(2).length, 0u);
}

namespace {

// An old and a new version song with the same two instruments: a looped 8-bit sine and, for
// the high notes of instrument 2, a 16-bit ping-pong saw next to an unlooped ramp.
AmWriter AmSong(bool newVersion) {
  AmWriter w;
  w.newVersion = newVersion;
  w.channels = 2;
  // Both values mean centre: 64 is doubled and 32 is multiplied by four, each giving 128.
  w.channelBytes = newVersion ? Bytes{64, 64} : Bytes{32, 32};
  // Row 0 plays instrument 1 at note 48 on channel 0. The zero ends the row, and the loop below
  // adds one zero for each of rows 1 to 7.
  Bytes p{0x40 | 0, 1, 48, 0};
  for (int row = 1; row < 8; row++) p.push_back(0);
  // Row 8 plays instrument 2 on channel 1. Note 70 loads as 71, which lies in the upper half of
  // the sample map and so selects the saw.
  p.insert(p.end(), {0x40 | 1, 2, 70, 0});
  w.patterns = {{0, {32, p}}};
  AmInstrument a{.index = 0, .name = "sine"};
  a.samples.push_back({.name = "sine8", .data = AsBytes(Sine8(1000, 50)), .loop = true, .loopStart = 200, .loopEnd = 1000});
  a.samples[0].rate = 16000;
  AmInstrument b{.index = 1, .name = "two"};
  // Entries number the samples of this instrument, not of the song: 0 is the ramp and 1 the saw.
  b.sampleMap.assign(120, 0);
  std::fill(b.sampleMap.begin() + 60, b.sampleMap.end(), 1);
  b.samples.push_back({.name = "ramp", .data = quarvel_test::Ramp(300)});
  AmSample saw{.name = "saw16", .data = AsBytes16(Saw16(400, 50, 600)), .is16Bit = true, .loop = true, .pingPong = true};
  saw.panning = true;
  saw.loopStart = 10;
  saw.loopEnd = 400;
  saw.rate = 22050;
  // The versions use different ranges, up to 32767 and up to 64, and both values are half volume,
  // so the test can expect 128 either way.
  saw.volume = newVersion ? 16384 : 32;
  // The two versions put the saw at opposite ends, 0 and 256 after loading.
  saw.pan = newVersion ? 0 : 64;
  b.samples.push_back(saw);
  b.fadeout = 512;
  b.vibratoType = 2;
  // More than the song model's byte can hold, so 255 is expected after loading.
  b.vibratoSweep = 300;
  b.vibratoDepth = 5;
  b.vibratoRate = 9;
  if (newVersion) {
    // The new version stores ticks in sixteenths and 16-bit values. These points equal the old
    // ones below: 16 * 10 becomes tick 10, and 16384 becomes 32.
    b.volume = {.flags = 1 | 2, .sustain = 1, .points = {{0, 32767}, {16 * 10, 16384}, {16 * 30, 0}}};
    // Pitch values are centred on zero: 0 loads as 32, 4096 as 64 and -4096 as 0. Only the new
    // version gets a pitch envelope here.
    b.pitch = {.flags = 1, .points = {{0, 0}, {16 * 20, 4096}, {16 * 40, -4096}}};
    b.pan = {.flags = 1 | 4, .loopStart = 0, .loopEnd = 1, .points = {{0, -32768}, {16 * 5, 0}, {16 * 9, 32767}}};
  } else {
    b.volume = {.flags = 1 | 2, .sustain = 1, .points = {{0, 64}, {10, 32}, {30, 0}}};
    b.pan = {.flags = 1 | 4, .loopStart = 0, .loopEnd = 1, .points = {{0, 0}, {5, 32}, {9, 64}}};
  }
  w.instruments = {a, b};
  return w;
}

}  // namespace

TEST(Am, InstrumentsAndSamplesOfBothVersions) {
  for (bool newVersion : {false, true}) {
    SCOPED_TRACE(newVersion ? "new version" : "old version");
    const Bytes bytes = AmSong(newVersion).build();
    Loaded l = Load(bytes);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l->GetNumInstruments(), 2);
    ASSERT_EQ(l->GetNumSamples(), 3);
    EXPECT_STREQ(l->GetInstrument(1)->name, "sine");
    const SongInstrument &two = *l->GetInstrument(2);
    EXPECT_STREQ(two.name, "two");
    EXPECT_EQ(two.fadeOut, 512u);
    // The stored map numbers the instrument's own samples; they follow those of instrument 1.
    for (uint32_t note : {1u, 60u}) EXPECT_EQ(quarvel_test::SampleForNote(two, note), 2) << note;
    // Note 61 is map entry 60, the first of the upper half. The instrument's own sample 1 becomes
    // song sample 3, as instrument 1 already took slot 1.
    for (uint32_t note : {61u, 120u}) EXPECT_EQ(quarvel_test::SampleForNote(two, note), 3) << note;
    EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(1), 61), 1);

    const SongSample &sine = l->GetSample(1);
    EXPECT_EQ(l.sampleName(1), "sine8");
    EXPECT_EQ(sine.length, 1000u);
    EXPECT_EQ(sine.c5Speed, 16000u);
    EXPECT_TRUE(sine.flags[SampleFlags::Loop]);
    EXPECT_EQ(sine.loopStart, 200u);
    EXPECT_EQ(sine.volume, 256);
    EXPECT_FALSE(sine.flags[SampleFlags::Panning]);
    ASSERT_TRUE(sine.HasData());
    EXPECT_EQ(sine.Data8()[13], Sine8(1000, 50)[13]);
    EXPECT_FALSE(l->GetSample(2).flags[SampleFlags::Loop]);

    const SongSample &saw = l->GetSample(3);
    EXPECT_TRUE(saw.flags[SampleFlags::Is16Bit]);
    EXPECT_TRUE(saw.flags[SampleFlags::PingPongLoop]);
    EXPECT_TRUE(saw.flags[SampleFlags::Panning]);
    EXPECT_EQ(saw.length, 400u);
    EXPECT_EQ(saw.loopStart, 10u);
    EXPECT_EQ(saw.c5Speed, 22050u);
    EXPECT_EQ(saw.volume, 128);
    EXPECT_EQ(saw.pan, newVersion ? 0 : 256);
    EXPECT_EQ(saw.vibratoType, 2);
    EXPECT_EQ(saw.vibratoSweep, 255);
    EXPECT_EQ(saw.vibratoDepth, 5);
    EXPECT_EQ(saw.vibratoRate, 9);
    ASSERT_TRUE(saw.HasData());
    // Value 77 is 27 steps into the second period, (27 - 25) * 600 = 1200, a positive number with
    // two different bytes that would expose a swapped byte order.
    EXPECT_EQ(saw.Data16()[77], Saw16(400, 50, 600)[77]);
    EXPECT_GT(RenderedPeak(bytes), 0.05f);
  }
}

TEST(Am, EnvelopesOfBothVersions) {
  const struct {
    const char *name;
    bool newVersion;
    int which;  // 0 volume, 1 pan, 2 pitch
    bool sustain, loop;
    std::vector<std::pair<uint16_t, uint8_t>> points;
  } cases[] = {
      // Old version: ticks and values as stored.
      {"old volume", false, 0, true, false, {{0, 64}, {10, 32}, {30, 0}}},
      {"old pan", false, 1, false, true, {{0, 0}, {5, 32}, {9, 64}}},
      // New version: ticks in 1/16, values from their 16-bit ranges.
      {"new volume", true, 0, true, false, {{0, 64}, {10, 32}, {30, 0}}},
      {"new pan", true, 1, false, true, {{0, 0}, {5, 32}, {9, 64}}},
      {"new pitch", true, 2, false, false, {{0, 32}, {20, 64}, {40, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = Load(AmSong(c.newVersion).build());
    ASSERT_TRUE(l.ok);
    const InstrumentEnvelope &env = l->GetInstrument(2)->GetEnvelope(c.which);
    EXPECT_TRUE(env.IsEnabled());
    EXPECT_EQ(env.flags[EnvelopeFlags::Sustain], c.sustain);
    EXPECT_EQ(env.flags[EnvelopeFlags::Loop], c.loop);
    ASSERT_EQ(env.size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); i++) {
      EXPECT_EQ(env.ticks[i], c.points[i].first) << i;
      EXPECT_EQ(env.values[i], c.points[i].second) << i;
    }
    if (c.sustain) {
      EXPECT_EQ(env.sustainStart, 1);
    }
    if (c.loop) {
      EXPECT_EQ(env.loopEnd, 1);
    }
  }
  // Stored counts beyond the ten points, and loops beyond the points, are cut.
  for (bool newVersion : {false, true}) {
    AmWriter w = AmSong(newVersion);
    // Ten points are kept, so the valid indexes are 0 to 9. Sustain 12 and loop end 11 would fit
    // the stored count of 14 only, and both flags must go.
    w.instruments[1].volume.storedCount = 14;
    w.instruments[1].volume.flags = 1 | 2 | 4;
    w.instruments[1].volume.sustain = 12;
    w.instruments[1].volume.loopStart = 2;
    w.instruments[1].volume.loopEnd = 11;
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const InstrumentEnvelope &env = l->GetInstrument(2)->volumeEnvelope;
    EXPECT_EQ(env.size(), 10u);
    EXPECT_FALSE(env.flags[EnvelopeFlags::Sustain]);
    EXPECT_FALSE(env.flags[EnvelopeFlags::Loop]);
  }
}

TEST(Am, DamagedInstrumentChunksSurvive) {
  for (bool newVersion : {false, true}) {
    SCOPED_TRACE(newVersion ? "new version" : "old version");
    const Bytes good = AmSong(newVersion).build();
    for (size_t n = 200; n < good.size(); n += 7) {
      Loaded l = Load(Bytes(good.begin(), good.begin() + n));
      // As with the MT2 cuts, refusal is fine, but whatever loads must be walkable.
      if (l.ok) l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    }
    SurvivesDamage(good, 11);
    const struct {
      const char *name;
      std::function<void(AmWriter &)> change;
    } hostile[] = {
        {"sample count above the stored samples", [](AmWriter &w) { w.instruments[1].storedSampleCount = 255; }},
        {"sample map beyond the samples", [](AmWriter &w) { w.instruments[1].sampleMap.assign(120, 200); }},
        {"sample length beyond the chunk", [](AmWriter &w) { w.instruments[0].samples[0].storedLength = 0xFFFFFFF0u; }},
        {"loop beyond the sample", [](AmWriter &w) { w.instruments[0].samples[0].loopEnd = 0x7FFFFFFF; }},
        {"instrument number 255", [](AmWriter &w) { w.instruments[1].index = 255; }},
        {"the same instrument twice", [](AmWriter &w) { w.instruments[1].index = 0; }},
    };
    for (const auto &h : hostile) {
      SCOPED_TRACE(h.name);
      AmWriter w = AmSong(newVersion);
      h.change(w);
      const Bytes bytes = w.build();
      Loaded l = Load(bytes);
      ASSERT_TRUE(l.ok);
      for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) {
        EXPECT_LE(l->GetSample(s).GetSampleSizeInBytes(), bytes.size()) << s;
      }
      for (INSTRUMENTINDEX i = 1; i <= l->GetNumInstruments(); i++) {
        // Numbers may leave gaps, as in the case that stores an instrument as 255, so a slot can
        // be empty.
        if (const SongInstrument *ins = l->GetInstrument(i)) {
          // A map entry of 200 must not survive as a sample number above the song's count.
          for (uint16_t s : ins->sampleMap) EXPECT_LE(s, l->GetNumSamples());
        }
      }
      EXPECT_GE(RenderedPeak(bytes, 4410), 0.0f);
    }
  }
}

TEST(Mt2Am, WithoutSampleDataTheInstrumentsStillLoad) {
  const struct {
    const char *name;
    Bytes file;
    INSTRUMENTINDEX instruments;
    SAMPLEINDEX samples;
  } cases[] = {
      {"MT2", Mt2Song().build(), 1, 2},
      {"old version", AmSong(false).build(), 2, 3},
      {"new version", AmSong(true).build(), 2, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Patterns alone are requested, so sample headers are still read and counted but no sample
    // gets data.
    Loaded l = Load(c.file, LoadFlags::Patterns);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetNumInstruments(), c.instruments);
    EXPECT_EQ(l->GetNumSamples(), c.samples);
    for (SAMPLEINDEX s = 1; s <= c.samples; s++) EXPECT_FALSE(l->GetSample(s).HasData()) << s;
    // The last instrument is used because in the AM songs only the second one is given a volume
    // envelope; in the MT2 song it is the single lead.
    EXPECT_TRUE(l->GetInstrument(c.instruments)->volumeEnvelope.IsEnabled());
  }
}
