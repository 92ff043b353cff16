// The PortAudio driver: the error rule, buffer and period decisions, the interleaved fallback and
// what reaches the device; the driver and device lists.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "audio/alsa_capture.hpp"
#include "audio/frames.hpp"
#include "player/audio_devices.hpp"
#include "player/audio_portaudio.hpp"
#include "player/exceptions.hpp"

namespace {

using quarvel123::play_mode;
using quarvel123::player_settings;
using quarvel123::portaudio_stream_blocking_raii;

// A zero or positive result must leave the log empty. An output underflow is logged without
// throwing, and an invalid device throws with PortAudio's own error text as its message.
TEST(PortaudioErrorRule, SuccessWarningAndFailure) {
  std::ostringstream log;
  quarvel123::check_portaudio_result(0, log);
  quarvel123::check_portaudio_result(17, log);
  EXPECT_EQ(log.str(), "");
  quarvel123::check_portaudio_result(paOutputUnderflowed, log);
  EXPECT_EQ(log.str(), std::string("PortAudio warning: ") + Pa_GetErrorText(paOutputUnderflowed) + "\n");
  try {
    quarvel123::check_portaudio_result(paInvalidDevice, log);
    FAIL() << "no exception";
  } catch (const quarvel123::portaudio_exception &e) {
    EXPECT_EQ(std::string(e.what()), Pa_GetErrorText(paInvalidDevice));
  }
}

// The resolver writes the effective buffer and period back into the settings and returns what is
// passed to PortAudio. Each row gives the requested pair, the pair expected afterwards, and the
// frames per buffer and latency in seconds.
TEST(PortaudioTiming, BufferAndPeriodRules) {
  struct timing_case {
    play_mode mode;
    std::int32_t buffer_in, period_in;
    std::int32_t buffer, period;
    unsigned long frames;
    double latency;
  };
  // Chosen so that truncation shows: 0.0348 s becomes 34 ms with a period of 34 / 3 = 11, and
  // 0.0087 s becomes 8 ms with a period of 2. The returned latency keeps the untruncated value.
  const double low = 0.0087, high = 0.0348;
  const timing_case cases[] = {
      {play_mode::ui, -1, -1, 34, 11, 0, high},       // device's high latency, truncated to ms
      {play_mode::ui, -2, -1, 8, 2, 0, low},
      {play_mode::ui, 30, -1, 30, 10, 0, 0.030},      // min(30 / 3, 50)
      {play_mode::ui, 300, -1, 300, 50, 0, 0.300},
      {play_mode::ui, 300, -2, 300, 10, 0, 0.300},
      {play_mode::ui, 100, 20, 100, 20, 960, 0.100},  // an explicit period fixes the frames per buffer
      {play_mode::ui, 100, 0, 100, 1, 0, 0.100},
      {play_mode::ui, 100, -5, 100, 1, 0, 0.100},     // never a negative frame count
      {play_mode::ui, 2, -1, 2, 1, 0, 0.002},
      {play_mode::batch, 100, 20, 100, 33, 0, 0.100}, // other modes ignore the period
      {play_mode::batch, 600, -2, 600, 50, 0, 0.600},
      {play_mode::batch, -1, 7, 34, 11, 0, high},
  };
  for (const auto &c : cases) {
    player_settings s;
    s.mode = c.mode;
    // The 960 frames in the table depend on this rate: 48000 * 20 / 1000.
    s.samplerate = 48000;
    s.buffer_ms = c.buffer_in;
    s.period_ms = c.period_in;
    // Changes s, which is why every row builds its own settings.
    auto t = quarvel123::resolve_portaudio_timing(s, low, high);
    SCOPED_TRACE(testing::Message() << quarvel123::mode_to_string(c.mode) << " " << c.buffer_in << "/" << c.period_in);
    EXPECT_EQ(s.buffer_ms, c.buffer);
    EXPECT_EQ(s.period_ms, c.period);
    EXPECT_EQ(t.frames_per_buffer, c.frames);
    EXPECT_DOUBLE_EQ(t.suggested_latency, c.latency);
  }
}

// The helper calls the given opener with the planar format and, if that is refused, once more
// without paNonInterleaved. It returns the last result and reports the layout through the flag.
TEST(PortaudioOpen, FallsBackToInterleavedOnce) {
  PaStreamParameters params{};
  params.sampleFormat = paFloat32 | paNonInterleaved;
  std::vector<PaSampleFormat> seen;
  // Starts out true so that the first successful planar open has to clear it.
  bool interleaved = true;

  // The first attempt works: one call, stays non-interleaved.
  auto ok = [&](const PaStreamParameters &p) {
    seen.push_back(p.sampleFormat);
    return paNoError;
  };
  EXPECT_EQ(quarvel123::open_with_interleave_fallback(params, interleaved, ok), paNoError);
  EXPECT_FALSE(interleaved);
  EXPECT_EQ(seen, (std::vector<PaSampleFormat>{paFloat32 | paNonInterleaved}));

  // A host API that refuses planar buffers gets the interleaved layout.
  seen.clear();
  auto planar_refused = [&](const PaStreamParameters &p) {
    seen.push_back(p.sampleFormat);
    return (p.sampleFormat & paNonInterleaved) ? paSampleFormatNotSupported : paNoError;
  };
  EXPECT_EQ(quarvel123::open_with_interleave_fallback(params, interleaved, planar_refused), paNoError);
  EXPECT_TRUE(interleaved);
  EXPECT_EQ(seen, (std::vector<PaSampleFormat>{paFloat32 | paNonInterleaved, paFloat32}));

  // Both refused: the second result is what counts.
  params.sampleFormat = paInt16 | paNonInterleaved;
  int calls = 0;
  // The two attempts fail with different codes, so the returned value shows which one was kept.
  auto refused = [&](const PaStreamParameters &) { return ++calls == 1 ? paSampleFormatNotSupported : paInvalidChannelCount; };
  EXPECT_EQ(quarvel123::open_with_interleave_fallback(params, interleaved, refused), paInvalidChannelCount);
  // The last attempt was interleaved, but with no stream opened the flag must still read false.
  EXPECT_FALSE(interleaved);
  EXPECT_EQ(calls, 2);
}

// Sends the default ALSA device into a new file for each test. The environment has to be set
// before a stream is constructed. A stream can write resolved values back into settings, so a
// later stream in the same test may start from them.
class PortaudioDevice : public ::testing::Test {
protected:
  void SetUp() override {
    out = quarvel_test::fresh_temp_file("quarvel-portaudio");
    quarvel_test::use_alsa_capture(out);
    settings.mode = play_mode::batch;
  }
  void TearDown() override { std::filesystem::remove(out); }

  std::filesystem::path out;
  player_settings settings;
  std::ostringstream log;
};

// Runs each sample format with one, two and four channels and compares the captured bytes with the
// interleaved signal.
TEST_F(PortaudioDevice, DeliversEveryFrame) {
  for (bool use_float : {true, false}) {
    for (int channels : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << (use_float ? "float" : "int16") << " x" << channels);
      // Removes the previous combination's output so that it cannot satisfy this comparison.
      std::filesystem::remove(out);
      settings.use_float = use_float;
      settings.channels = channels;
      // 9077 frames are no multiple of the 1000-frame slices, so the final write carries only 77.
      const std::size_t total = 9 * 1000 + 77;
      quarvel_test::planar_frames frames(channels, total);
      {
        // The inner scope closes the stream before the file is read; frames still buffered would
        // otherwise be missing from it.
        portaudio_stream_blocking_raii stream(settings, log);
        EXPECT_FALSE(stream.interleaved());
        frames.write_all(stream, use_float);
      }
      const auto bytes = quarvel_test::read_bytes(out);
      const auto expected = use_float ? frames.interleaved_float_bytes() : frames.interleaved_int16_bytes();
      // The host may complete its last period with silence.
      ASSERT_GE(bytes.size(), expected.size());
      // This form of std::equal does not check the end of the second range, so the size assertion
      // has to come first.
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
      EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(expected.size()), bytes.end(),
                              [](std::uint8_t b) { return b == 0; }));
    }
  }
  // Covers all six runs: not even an underflow warning may have been logged.
  EXPECT_EQ(log.str(), "");
}

// The -1 requests must be replaced in the caller's settings by values derived from the opened
// device, not merely used inside the stream.
TEST_F(PortaudioDevice, ResolvesSettingsFromTheDevice) {
  settings.mode = play_mode::ui;
  settings.buffer_ms = -1;
  settings.period_ms = -1;
  settings.ui_redraw_interval_ms = -1;
  portaudio_stream_blocking_raii stream(settings, log);
  EXPECT_EQ(settings.buffer_ms, static_cast<std::int32_t>(stream.suggested_latency() * 1000.0));
  EXPECT_GT(settings.buffer_ms, 0);
  // The ui rule from the timing table: a third of the buffer, at most 50 and at least 1 ms.
  EXPECT_EQ(settings.period_ms, std::max(std::min(settings.buffer_ms / 3, 50), 1));
  EXPECT_EQ(settings.ui_redraw_interval_ms, 50);
  // Zero leaves the block size to PortAudio, since no explicit period was given.
  EXPECT_EQ(stream.frames_per_buffer(), 0u);
}

// Zero and negative settings both request paDitherOff; positive ones leave the flags empty. Each
// stream closes before the next one opens.
TEST_F(PortaudioDevice, DitherOffFlag) {
  for (int dither : {0, -3, 1, 3}) {
    settings.dither = dither;
    portaudio_stream_blocking_raii stream(settings, log);
    EXPECT_EQ(stream.stream_flags(), dither <= 0 ? paDitherOff : paNoFlag) << dither;
  }
}

TEST_F(PortaudioDevice, VerboseReportsTheStream) {
  settings.verbose = true;
  settings.use_float = false;
  { portaudio_stream_blocking_raii stream(settings, log); }
  const std::string text = log.str();
  // Latency figures vary with the device, so only their labels are matched. The two channels and
  // 48000 Hz come from the default settings, which this test leaves alone.
  for (const char *line : {"PortAudio:\n", " device: ", " low latency: ", " high latency: ", " suggested latency: ",
                           " frames per buffer: 0\n", " ui redraw: ", " channels: 2\n", " sampleformat: paInt16\n",
                           " latency: ", " samplerate: 48000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Writes the signal in two halves around a pause. The capture must begin with both halves joined,
// so pausing may neither drop frames nor insert silence between them.
TEST_F(PortaudioDevice, PauseResumeAndIdle) {
  quarvel_test::planar_frames frames(2, 2000);
  {
    portaudio_stream_blocking_raii stream(settings, log);
    stream.write_frames(frames.float_slice(0), 1000);
    EXPECT_TRUE(stream.pause_output());
    EXPECT_TRUE(stream.idle_ms(1));
    EXPECT_TRUE(stream.idle_ms(-20));  // must not sleep for ever
    EXPECT_TRUE(stream.resume_output());
    stream.write_frames(frames.float_slice(1000), 1000);
    // Left paused: closing must neither hang nor complain.
    EXPECT_TRUE(stream.pause_output());
  }
  const auto bytes = quarvel_test::read_bytes(out);
  const auto expected = frames.interleaved_float_bytes();
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
}

TEST_F(PortaudioDevice, BadDeviceAndShortBufferList) {
  // One number beyond the available devices and one negative number: both must throw from the
  // constructor.
  for (const char *device : {"57", "-3"}) {
    settings.device = device;
    EXPECT_THROW(portaudio_stream_blocking_raii(settings, log), quarvel123::portaudio_exception) << device;
  }
  settings.device = "not a number";  // falls back to the default device
  portaudio_stream_blocking_raii stream(settings, log);
  std::vector<float> one(10);
  // The default is two channels, so a list with a single pointer must be rejected rather than read
  // past its end.
  EXPECT_THROW(stream.write_frames(std::vector<const float *>{one.data()}, 10), quarvel123::exception);
}

// The player prints this same message after "error: " when it is given an unknown driver name.
TEST(AudioDrivers, UnknownDriverIsAnError) {
  player_settings s;
  s.driver = "directsound";
  std::ostringstream log;
  try {
    quarvel123::make_audio_device_stream(s, log);
    FAIL() << "no exception";
  } catch (const quarvel123::exception &e) {
    EXPECT_EQ(std::string(e.what()), "audio driver 'directsound' not found");
  }
}

TEST(AudioDrivers, DeviceList) {
  // Has to precede the listing so that the capture PCM is the one enumerated; nothing is played,
  // so /dev/null will do.
  quarvel_test::use_alsa_capture("/dev/null");
  std::ostringstream warnings;
  const std::string text = quarvel123::audio_device_list(warnings);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind(" Available devices:\n    default: default\n portaudio:\n", 0), 0u) << text;
  // The capture configuration's only PCM is PortAudio's default ALSA device.
  EXPECT_NE(text.find("    0: ALSA (default) - default (high latency: "), std::string::npos) << text;
  EXPECT_NE(text.find(", low latency: "), std::string::npos) << text;
  const auto wave = text.find(" waveout:\n");
  ASSERT_NE(wave, std::string::npos);
  // Each entry is one line starting with its number.
  std::istringstream rest(text.substr(wave + 10));
  std::string line;
  int expected_id = 0;
  while (std::getline(rest, line))
    EXPECT_EQ(line.rfind("    " + std::to_string(expected_id++) + ": ", 0), 0u) << line;
}

}  // namespace
