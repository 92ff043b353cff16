// Expanding macro texts into bytes: hex digits, every placeholder letter, the smoothing of z,
// hostile texts; and splitting the bytes into messages.
#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine_access.hpp"
#include "macros/macros_support.hpp"
#include "soundlib/engine/MIDIMacros.h"

using namespace macros_test;

namespace {

// Expands one text on a prepared voice and compares the bytes. Nothing is sent on, so the tests
// see the expansion alone.
class MacroText : public MacroSongTest {
 protected:
  void SetUp() override {
    BuildSong(6);
    // The channels that the cases expand on: 18 tests the wrap at 16 channels and 20 stands for a
    // voice with a master channel.
    for (CHANNELINDEX c : {CHANNELINDEX(0), CHANNELINDEX(2), CHANNELINDEX(18), CHANNELINDEX(20)}) {
      VoiceState& v = voice(c);
      v.instrument = song->m_Instruments[1].get();
      // Notes are 1-based in the engine, so 61 comes out of the letter n as 60, or 0x3C.
      v.lastNote = 61;
      // Every volume starts at full scale, so v and u both give 0x7F until a case lowers one
      // factor.
      v.volume = 256;
      v.channelVolume = 64;
      v.instrumentVolume = 64;
      v.tickVolume = 16384;
    }
  }
  SongInstrument& instrument() { return *song->m_Instruments[1]; }

  std::vector<int> Expand(std::string_view text, uint32_t value = 0, bool smooth = false, CHANNELINDEX channel = 0) {
    MacroBytes out;
    const uint32_t n = song->EvaluateMacro(channel, smooth, text, value, out);
    // At most 31 characters of a text count and none yields more than one byte, hence 31.
    EXPECT_LE(n, 31u);
    // The expectation above does not stop the test, so the clamp keeps the copy inside the 32-byte
    // buffer even if the count is wrong.
    return std::vector<int>(out.begin(), out.begin() + std::min<uint32_t>(n, 32));
  }
};

using VoiceSetup = std::function<void(CSoundFile&, VoiceState&, SongInstrument&)>;

}  // namespace

TEST_F(MacroText, LettersAndDigits) {
  // Two hex digits make a byte, and a blank between them does not part them. The letter c is a
  // half byte as well, so "9c" gives 92 on MIDI channel 3. A letter that yields a whole byte first
  // closes a lone digit as a byte of its own: "1n" becomes 01 3C. In "abcdef" a and b give 00
  // each, c leaves a half byte that closes as the third 00, and d, e and f are skipped.
  const struct {
    const char* name;
    std::string text;
    // The parameter that replaces z; texts without a z ignore it.
    uint32_t value;
    CHANNELINDEX channel;
    // Changes the prepared song, voice or instrument before the expansion; empty where the
    // defaults will do.
    VoiceSetup setup;
    std::vector<int> bytes;
  } cases[] = {
      {"cutoff default", "F0F000z", 0x40, 0, {}, {0xF0, 0xF0, 0x00, 0x40}},
      {"note on", "9c n v", 0, 0, [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiChannel = 3; },
       {0x92, 0x3C, 0x7F}},
      {"trailing nibble", "F0F0003", 0, 0, {}, {0xF0, 0xF0, 0x00, 0x03}},
      {"blanks inside a byte", "A B", 0, 0, {}, {0xAB}},
      {"nibble before a letter", "1n", 0, 0, {}, {0x01, 0x3C}},
      {"lower-case hex is not hex", "f0f000z", 0x11, 0, {}, {0x00, 0x00, 0x11}},
      {"a b c, d e f skipped", "abcdef", 0, 0, {}, {0x00, 0x00, 0x00}},
      {"z keeps seven bits", "z", 0xC5, 0, {}, {0x45}},
      {"nibble then z", "Fz", 0x10, 0, {}, {0x0F, 0x10}},
      {"empty", "", 0x40, 0, {}, {}},
      {"only punctuation", " ;-_.#", 0, 0, {}, {}},
      // Letter c: the instrument's MIDI channel.
      {"c without instrument", "9c", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.instrument = nullptr; }, {0x90}},
      {"c channel 16", "9c", 0, 0, [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiChannel = 16; },
       {0x9F}},
      {"c channel 18 is none", "9c", 0, 0,
       [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiChannel = 18; }, {0x90}},
      {"c follows channel 2", "9c", 0, 2,
       [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiChannel = 17; }, {0x92}},
      {"c follows channel 18 modulo 16", "9c", 0, 18,
       [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiChannel = 17; }, {0x92}},
      {"c follows the master channel", "9c", 0, 20,
       [](CSoundFile&, VoiceState& v, SongInstrument& ins) {
         // An instrument channel of 1 to 16 is used as it is, less one; 17 follows the pattern
         // channel. Here the voice's master channel 4, 1-based, wins over its own index 20 and
         // gives 3, so the byte is 93.
         ins.midiChannel = 17;
         v.masterChannel = 4;
       },
       {0x93}},
      // Letter n: the last note, 0 when there is none.
      {"n lowest", "n", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.lastNote = 1; }, {0x00}},
      {"n highest", "n", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.lastNote = 120; }, {119}},
      {"n key off", "n", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.lastNote = NOTE_KEYOFF; }, {0x00}},
      {"n none", "n", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.lastNote = NOTE_NONE; }, {0x00}},
      // Letter v: velocity from the volumes, 1..127.
      {"v half", "v", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.volume = 128; }, {0x40}},
      {"v silent is 1", "v", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.volume = 0; }, {0x01}},
      {"v global and instrument", "v", 0, 0,
       [](CSoundFile& s, VoiceState& v, SongInstrument&) {
         // Each factor is halved from full scale (256 and 64): 128 x 1/2 x 1/2 = 32, or 0x20.
         quarvel_test::playback(s).globalVolume = 128;
         v.instrumentVolume = 32;
       },
       {0x20}},
      {"v swing with ItSwing", "v", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.volumeSwing = -128; }, {0x40}},
      {"v swing ignored", "v", 0, 0,
       [](CSoundFile& s, VoiceState& v, SongInstrument&) {
         // Swing counts if either of the two behaviours is on. The fixture's song has ItSwing on,
         // as the case before shows, so it has to be switched off to see swing ignored.
         s.m_PlaybackBehaviour.reset(PB::ItSwing);
         v.volumeSwing = -128;
       },
       {0x7F}},
      {"v swing with OldSwing", "v", 0, 0,
       [](CSoundFile& s, VoiceState& v, SongInstrument&) {
         s.m_PlaybackBehaviour.reset(PB::ItSwing);
         // With OldSwing on, the swing is added to the volume before scaling: 256 - 128 = 128,
         // which gives 0x40.
         s.m_PlaybackBehaviour.set(PB::OldSwing);
         v.volumeSwing = -128;
       },
       {0x40}},
      {"v huge", "v", 0, 0,
       [](CSoundFile& s, VoiceState& v, SongInstrument&) {
         // Adding swing to volume and multiplying the four factors would both overflow 32 bits
         // here. The result still has to end at the upper limit, 0x7F.
         v.volume = INT32_MAX;
         v.volumeSwing = INT32_MAX;
         v.channelVolume = v.instrumentVolume = quarvel_test::playback(s).globalVolume = INT32_MAX;
       },
       {0x7F}},
      {"v negative", "v", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.volume = INT32_MIN; }, {0x01}},
      // Letter u: the volume after envelopes.
      {"u full", "u", 0, 0, {}, {0x7F}},
      {"u half", "u", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.tickVolume = 8192; }, {0x40}},
      {"u channel volume", "u", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.channelVolume = 16; }, {0x20}},
      {"u silent is 1", "u", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.tickVolume = 0; }, {0x01}},
      // Letters x and y: pans halved, at most 127.
      {"x right", "x", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.pan = 256; }, {0x7F}},
      {"x", "x", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.pan = 100; }, {0x32}},
      {"x out of range", "x", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.pan = -50; }, {0x00}},
      {"y", "y", 0, 0, [](CSoundFile&, VoiceState& v, SongInstrument&) { v.finalPan = 64; }, {0x20}},
      // Letters a, b, p: bank and program, 1-based in the instrument.
      {"bank and program", "a b p", 0, 0,
       [](CSoundFile&, VoiceState&, SongInstrument& ins) {
         // Bank 300 is 299 counted from zero, and 299 = 2 x 128 + 43, so a gives 02 and b gives
         // 2B. Program 10 becomes 09. A bank of 0 means none and yields 00 rather than wrapping
         // round. The largest bank keeps just its low 14 bits, 7F 7E.
         ins.midiBank = 300;
         ins.midiProgram = 10;
       },
       {0x02, 0x2B, 0x09}},
      {"largest bank", "a b", 0, 0,
       [](CSoundFile&, VoiceState&, SongInstrument& ins) { ins.midiBank = 65535; }, {0x7F, 0x7E}},
      {"no bank or program", "a b p", 0, 0, {}, {0x00, 0x00, 0x00}},
      {"sample mode has no instrument", "a b p", 0, 0,
       [](CSoundFile& s, VoiceState&, SongInstrument& ins) {
         ins.midiBank = 300;
         ins.midiProgram = 10;
         // The voice still points to the instrument, but a song without instruments must not take
         // bank and program from it.
         s.m_NumInstruments = 0;
       },
       {0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    // The setups also change song-wide things such as behaviour flags, global volume and the
    // instrument count, which would otherwise leak into the next case.
    SetUp();
    if (c.setup) c.setup(*song, voice(c.channel), instrument());
    EXPECT_EQ(Expand(c.text, c.value, false, c.channel), c.bytes) << c.name;
  }
}

TEST_F(MacroText, HostileTexts) {
  // Only 31 characters count: 15 bytes FF and a last lone nibble.
  std::vector<int> expected(15, 0xFF);
  expected.push_back(0x0F);
  // A text one character over the limit and a far longer one give the same bytes, so the excess is
  // dropped rather than the whole text refused.
  EXPECT_EQ(Expand(std::string(32, 'F')), expected);
  EXPECT_EQ(Expand(std::string(200, 'F')), expected);
  // A letter per character reaches the largest count there is.
  EXPECT_EQ(Expand(std::string(64, 'n')), std::vector<int>(31, 0x3C));
  std::string zs(31, 'z');
  zs.push_back('\xF0');
  // The 32nd character lies past the limit and has no effect on the result.
  EXPECT_EQ(Expand(zs, 5), std::vector<int>(31, 5));
  // Characters with the top bit set are no letters; the first NUL ends the text.
  EXPECT_EQ(Expand("\xF0\x9C\xFFn"), std::vector<int>{0x3C});
  // The explicit length keeps the NUL inside the view. The 9 before it is closed as 09 and the n
  // after it is not reached.
  EXPECT_EQ(Expand(std::string_view("9\0n", 3)), std::vector<int>{0x09});
  // A channel beyond the voices yields nothing.
  MacroBytes out;
  // MAX_CHANNELS is the first index past the voices, so this catches a bound that is off by one.
  EXPECT_EQ(song->EvaluateMacro(MAX_CHANNELS, false, "F0F000z", 1, out), 0u);
  EXPECT_EQ(song->EvaluateMacro(CHANNELINDEX(0xFFFF), false, "9c n v", 1, out), 0u);
  EXPECT_EQ(song->MacroMidiChannel(CHANNELINDEX(0xFFFF)), 0);
}

TEST_F(MacroText, SmoothedParameterUnlessTheReceiverSmooths) {
  // The target is 0x60 throughout. With smoothing asked for, z moves from the last value toward
  // it, except where exactly three bytes stand before it and they start F0 Fx: such a message gets
  // the full target, because its receiver does the smoothing and doing it twice would bend the
  // line. "90F0F0z" has three bytes too, but the wrong start.
  const struct {
    const char* text;
    uint8_t last;
    uint32_t tick;
    bool smooth;
    int expected;  // the last byte
  } cases[] = {
      {"z", 0x20, 0, true, 0x30},         // 32 + (96 - 32) / 4 ticks left
      {"z", 0xFF, 0, true, 0x60},         // no earlier value: straight to the target
      {"z", 0x20, 3, true, 0x60},         // last tick of the row
      {"z", 0x20, 0, false, 0x60},
      {"F0F000z", 0x20, 0, true, 0x60},   // the cutoff code smooths itself
      {"F0F200z", 0x20, 0, true, 0x60},   // any F0 Fx prefix
      {"F000z", 0x20, 0, true, 0x30},
      {"F0F0z", 0x20, 0, true, 0x30},     // only two bytes before z
      {"90F0F0z", 0x20, 0, true, 0x30},
  };
  for (const auto& c : cases) {
    quarvel_test::playback(*song).speed = 4;
    quarvel_test::playback(*song).tick = c.tick;
    // FF cannot be a seven-bit value, so it serves as the mark for no earlier value.
    voice().lastMacroValue = c.last;
    const std::vector<int> bytes = Expand(c.text, 0x60, c.smooth);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), c.expected) << c.text << " " << int(c.last);
    // The byte sent is remembered in every case, smoothed or not, since the next tick's step
    // starts from it.
    EXPECT_EQ(voice().lastMacroValue, c.expected) << c.text;
  }
}

TEST(MacroMessages, Splitting) {
  // F0 F0 and F0 F1 messages are four bytes long; other F0 messages run to their F7. If the text
  // ends first, an F7 is appended and counted, so a lone F0 has length 2. A 9x status takes three
  // bytes, Cx two, FF and FC one each, all cut short at the end of the data. Bytes without a
  // status go together as one message.
  const struct {
    std::vector<int> bytes;
    std::vector<uint32_t> lengths;
    std::vector<int> after;  // the bytes once split (an end of exclusive may be appended)
  } cases[] = {
      {{0xF0, 0xF0, 0x00, 0x40}, {4}, {0xF0, 0xF0, 0x00, 0x40}},
      {{0xF0, 0xF0, 0x00}, {4}, {0xF0, 0xF0, 0x00, 0xF7}},
      {{0xF0, 0xF1, 0x05, 0x10, 0xF0, 0xF0, 0x01, 0x20}, {4, 4}, {0xF0, 0xF1, 0x05, 0x10, 0xF0, 0xF0, 0x01, 0x20}},
      {{0xF0, 0xF0, 0x00, 0x40, 0x00}, {4, 1}, {0xF0, 0xF0, 0x00, 0x40, 0x00}},
      {{0x92, 0x3C, 0x7F}, {3}, {0x92, 0x3C, 0x7F}},
      {{0x92, 0x3C, 0x7F, 0xC5, 0x10}, {3, 2}, {0x92, 0x3C, 0x7F, 0xC5, 0x10}},
      {{0x3C, 0x40}, {2}, {0x3C, 0x40}},
      {{0xF0, 0x43, 0x10, 0xF7, 0x90}, {4, 1}, {0xF0, 0x43, 0x10, 0xF7, 0x90}},
      {{0xF0, 0x01, 0x02}, {4}, {0xF0, 0x01, 0x02, 0xF7}},
      {{0xF0}, {2}, {0xF0, 0xF7}},
      {{0xFF, 0xFC}, {1, 1}, {0xFF, 0xFC}},
  };
  for (const auto& c : cases) {
    MacroBytes bytes{};
    for (size_t i = 0; i < c.bytes.size(); i++) bytes[i] = uint8_t(c.bytes[i]);
    uint32_t count = uint32_t(c.bytes.size());
    std::vector<uint32_t> lengths;
    // The count is read again on each pass because the call may raise it by one when it appends an
    // F7.
    for (uint32_t start = 0; start < count;) {
      const uint32_t length = MacroMessageLength(bytes, count, start);
      // Has to stop the test: a length of zero would leave start in place and the loop would not
      // end.
      ASSERT_GT(length, 0u);
      lengths.push_back(length);
      start += length;
    }
    EXPECT_EQ(lengths, c.lengths) << c.bytes.size() << " bytes from " << c.bytes[0];
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + count), c.after);
  }
}

TEST(MacroMessages, SplittingStaysInsideTheBuffer) {
  // A full buffer cannot come from a text, but it must not be written past.
  MacroBytes bytes;
  bytes.fill(0x01);
  // An exclusive message without an F7 in a full buffer: the closing byte would land at index 32,
  // one past the end.
  bytes[0] = 0xF0;
  uint32_t count = 40;  // more than there is
  EXPECT_EQ(MacroMessageLength(bytes, count, 0), 32u);
  // The count is cut back to the buffer's size for the caller too, so a loop over the messages
  // cannot run past it.
  EXPECT_EQ(count, 32u);
  // A start at or beyond the count gives length 0, without reading there.
  EXPECT_EQ(MacroMessageLength(bytes, count, 32), 0u);
  EXPECT_EQ(MacroMessageLength(bytes, count, 1000), 0u);
}
