// The wave-device driver: ring geometry, placeholder resolution and what reaches the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio/alsa_capture.hpp"
#include "audio/frames.hpp"
#include "player/audio_devices.hpp"
#include "player/audio_waveout.hpp"
#include "player/exceptions.hpp"
#include "player/audio_waveout_alsa.hpp"

namespace {

using quarvel123::player_settings;
using quarvel123::waveout_stream_raii;

// Checks the wave device driver from three sides: the pure calculation that splits a buffer into
// periods, the stream object that writes planar frames, and the handle and header functions
// beneath it. The device tests share a fixture that directs ALSA output into a temporary file, so
// a stream has to be opened after SetUp. Frames go from planar test data through the stream into
// that file, which is then read back and compared byte by byte. Streams live in inner scopes
// because destruction flushes the unfinished buffer, and the file is complete only after that.
struct geometry_case {
  std::int32_t buffer_ms, period_ms, samplerate;
  std::uint32_t count, frames;
};

// The buffer count is the period length divided into the buffer length, rounded up and at least
// two; the frames are then shared among the buffers. For 100 ms and 40 ms at 48000 Hz, 2.5 rounds
// up to 3, and 4800 frames over 3 buffers give 1600 each. A sample rate of 0 still yields one
// frame per buffer.
TEST(WaveoutGeometry, SplitsBufferIntoPeriods) {
  const geometry_case cases[] = {
      {150, 30, 48000, 5, 1440},   // the defaults
      {100, 40, 48000, 3, 1600},   // ceil(4800 / 3)
      {50, 10, 44100, 5, 441},     // low-latency defaults
      {20, 30, 48000, 2, 480},     // a period longer than the buffer still gives two buffers
      {100, 0, 48000, 100, 48},    // a period of 0 counts as 1 ms instead of dividing by zero
      {100, -7, 48000, 100, 48},
      {0, 30, 48000, 2, 24},       // an empty buffer counts as 1 ms
      {-50, 30, 48000, 2, 24},
      {100, 30, 0, 4, 1},
      {2000000, 1000, 48000, 10, 48000},  // longer than ten seconds is cut to ten
  };
  for (const auto &c : cases) {
    auto g = quarvel123::waveout_geometry(c.buffer_ms, c.period_ms, c.samplerate);
    EXPECT_EQ(g.buffer_count, c.count) << c.buffer_ms << "/" << c.period_ms;
    EXPECT_EQ(g.frames_per_buffer, c.frames) << c.buffer_ms << "/" << c.period_ms;
  }
}

class WaveoutDevice : public ::testing::Test {
protected:
  // The path is new and nothing exists there yet, so a test can take a missing file as proof that
  // no device was opened. The environment has to be set before a stream opens, since ALSA finds
  // its configuration through it.
  void SetUp() override {
    out = quarvel_test::fresh_temp_file("quarvel-waveout");
    quarvel_test::use_alsa_capture(out);
    settings.mode = quarvel123::play_mode::batch;
    settings.driver = "waveout";
  }
  void TearDown() override { std::filesystem::remove(out); }

  std::filesystem::path out;
  player_settings settings;
};

// Negative values stand for default sets, and the constructor writes the resolved numbers back
// into the settings it was given. That is why all three inputs are assigned again in each pass:
// otherwise the second case would start from 150, 30 and 50.
TEST_F(WaveoutDevice, ResolvesPlaceholders) {
  struct placeholder_case {
    std::int32_t buffer_in, period_in, update_in, buffer, period, update;
  };
  const placeholder_case cases[] = {
      {-1, -1, -1, 150, 30, 50},
      {-2, -2, -2, 50, 10, 10},
      {100, 40, 20, 100, 40, 20},
  };
  for (const auto &c : cases) {
    settings.buffer_ms = c.buffer_in;
    settings.period_ms = c.period_in;
    settings.ui_redraw_interval_ms = c.update_in;
    waveout_stream_raii stream(settings);
    EXPECT_TRUE(stream.device_open());
    EXPECT_EQ(settings.buffer_ms, c.buffer);
    EXPECT_EQ(settings.period_ms, c.period);
    EXPECT_EQ(settings.ui_redraw_interval_ms, c.update);
  }
  // The last case left 100 and 40 behind, so the placeholders are restored. 150 ms at 48000 Hz is
  // 7200 frames, or 5 buffers of 1440, and a float stereo frame takes 8 bytes.
  settings.buffer_ms = -1;
  settings.period_ms = -1;
  settings.use_float = true;
  waveout_stream_raii stream(settings);
  EXPECT_EQ(stream.buffer_count(), 5u);
  EXPECT_EQ(stream.frames_per_buffer(), 1440u);
  EXPECT_EQ(stream.bytes_per_buffer(), 1440u * 8u);
}

// Every frame written, including the short remainder flushed on destruction, reaches the device
// interleaved and unchanged.
TEST_F(WaveoutDevice, DeliversEveryFrameInterleaved) {
  for (bool use_float : {true, false}) {
    for (int channels : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << (use_float ? "float" : "int16") << " x" << channels);
      std::filesystem::remove(out);
      settings.use_float = use_float;
      settings.channels = channels;
      settings.buffer_ms = 100;
      settings.period_ms = 40;
      // With 100 ms and 40 ms the buffers hold 1600 frames, so 7333 frames fill four of them and
      // leave 933 for the destructor to flush.
      const std::size_t total = 7 * 1000 + 333;  // not a multiple of the 1600-frame buffers
      quarvel_test::planar_frames frames(channels, total);
      {
        waveout_stream_raii stream(settings);
        ASSERT_TRUE(stream.device_open());
        frames.write_all(stream, use_float);
      }
      const auto bytes = quarvel_test::read_bytes(out);
      const auto expected = use_float ? frames.interleaved_float_bytes() : frames.interleaved_int16_bytes();
      // Equal sizes show that the short last buffer is sent at its real length, without padding up
      // to 1600 frames.
      ASSERT_EQ(bytes.size(), expected.size());
      EXPECT_TRUE(bytes == expected);
    }
  }
}

TEST_F(WaveoutDevice, PauseAndResumeKeepTheStream) {
  settings.channels = 2;
  quarvel_test::planar_frames frames(2, 4000);
  {
    waveout_stream_raii stream(settings);
    // The halves are written on either side of the pause, so a lost, repeated or reordered buffer
    // would show in the comparison below.
    stream.write_frames(frames.float_slice(0), 2000);
    EXPECT_TRUE(stream.pause_output());
    EXPECT_TRUE(stream.idle_ms(1));
    EXPECT_TRUE(stream.resume_output());
    stream.write_frames(frames.float_slice(2000), 2000);
  }
  EXPECT_TRUE(quarvel_test::read_bytes(out) == frames.interleaved_float_bytes());
}

// Quitting while paused must not wait for a device that will never play the rest.
TEST_F(WaveoutDevice, DestroyingWhilePausedReturns) {
  quarvel_test::planar_frames frames(2, 5000);
  // The clock starts before the stream is opened, so the two seconds cover opening, writing and
  // destruction together.
  const auto start = std::chrono::steady_clock::now();
  {
    waveout_stream_raii stream(settings);
    stream.write_frames(frames.float_slice(0), 5000);
    stream.pause_output();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A device id that does not exist is an error of the output, which ends the run.
TEST_F(WaveoutDevice, UnknownDeviceIsAnError) {
  settings.device = "99";
  try {
    waveout_stream_raii stream(settings);
    // Reached only if the constructor accepts device 99; FAIL leaves the test at once, so the
    // catch block is the only way to the last check.
    FAIL() << "no exception";
  } catch (const quarvel123::output_error &e) {
    EXPECT_EQ(std::string(e.what()), std::string("waveout: no such device") + quarvel123::no_sound_device_hint);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(WaveoutDevice, NonNumericDeviceMeansDefault) {
  settings.device = "speakers";
  quarvel_test::planar_frames frames(2, 100);
  {
    waveout_stream_raii stream(settings);
    EXPECT_TRUE(stream.device_open());
    stream.write_frames(frames.float_slice(0), 100);
  }
  // 100 frames of two channels at 4 bytes per float sample make 800 bytes, which shows that the
  // text fell back to a working device.
  EXPECT_EQ(quarvel_test::read_bytes(out).size(), 100u * 2 * 4);
}

// Lists shorter than the channel count and mismatching sample types are refused, not over-read.
TEST_F(WaveoutDevice, IgnoresWrongSampleType) {
  // The stream is opened for 16-bit samples, then offered float data and an empty channel list.
  // Nothing of either may reach the device, so whatever the file holds has to be silence.
  settings.use_float = false;
  quarvel_test::planar_frames frames(2, 3000);
  {
    waveout_stream_raii stream(settings);
    stream.write_frames(frames.float_slice(0), 3000);
    stream.write_frames(std::vector<const std::int16_t *>{}, 3000);
  }
  const auto bytes = quarvel_test::read_bytes(out);
  for (auto b : bytes)
    ASSERT_EQ(b, 0);
}

// The device layer itself: headers cycle through prepared, in queue and done.
TEST_F(WaveoutDevice, HeaderLifecycle) {
  using namespace quarvel123;
  wave_format f;
  f.format_tag = wave_format_pcm;
  f.channels = 2;
  f.bits_per_sample = 16;
  // One frame is 2 channels of 2 bytes, hence 4, and the byte rate is that times the sample rate.
  // An alignment that disagrees with channels and bits is refused, as OpenRejectsBadFormats shows.
  f.block_align = 4;
  f.samples_per_sec = 48000;
  f.avg_bytes_per_sec = 4 * 48000;
  wave_out_handle h = nullptr;
  ASSERT_EQ(wave_out_open(&h, wave_mapper, f), wave_out_ok);
  ASSERT_NE(h, nullptr);
  // 400 bytes are 100 whole frames, and the value 7 cannot be mistaken for silence in the captured
  // file.
  std::vector<std::uint8_t> data(400, 7);
  wave_header hdr;
  hdr.data = data.data();
  hdr.buffer_length = 400;
  EXPECT_EQ(wave_out_write(h, &hdr), wave_out_unprepared);
  ASSERT_EQ(wave_out_prepare_header(h, &hdr), wave_out_ok);
  EXPECT_EQ(hdr.flags, whdr_prepared);
  ASSERT_EQ(wave_out_write(h, &hdr), wave_out_ok);
  EXPECT_NE(hdr.flags & whdr_inqueue, 0u);
  // The done flag is awaited by polling the device, with a limit of 1000 rounds of about 1 ms so
  // that a stuck header fails the test instead of hanging it.
  for (int i = 0; i < 1000 && (hdr.flags & whdr_done) == 0; ++i) {
    wave_out_poll(h);
    sleep_ms(1);
  }
  // Finishing clears the in-queue flag but keeps the prepared one, so the header still has to be
  // unprepared before the close.
  EXPECT_EQ(hdr.flags, whdr_prepared | whdr_done);
  EXPECT_EQ(wave_out_unprepare_header(h, &hdr), wave_out_ok);
  EXPECT_EQ(wave_out_close(h), wave_out_ok);
  EXPECT_EQ(quarvel_test::read_bytes(out), data);
}

TEST_F(WaveoutDevice, OpenRejectsBadFormats) {
  using namespace quarvel123;
  struct format_case {
    std::uint16_t tag, bits, channels, align;
    std::uint32_t rate;
  };
  const format_case cases[] = {
      {wave_format_pcm, 8, 2, 2, 48000},
      {wave_format_ieee_float, 16, 2, 4, 48000},
      {wave_format_pcm, 16, 2, 3, 48000},
      {wave_format_pcm, 16, 0, 0, 48000},
      {wave_format_pcm, 16, 2, 4, 0},
      {99, 16, 2, 4, 48000},
  };
  for (const auto &c : cases) {
    wave_format f;
    f.format_tag = c.tag;
    f.bits_per_sample = c.bits;
    f.channels = c.channels;
    f.block_align = c.align;
    f.samples_per_sec = c.rate;
    // A non-null start value proves that a failed open resets the handle itself; starting from
    // null would hide a handle left untouched.
    wave_out_handle h = reinterpret_cast<wave_out_handle>(1);
    EXPECT_NE(wave_out_open(&h, wave_mapper, f), wave_out_ok);
    EXPECT_EQ(h, nullptr);
  }
  wave_out_handle h = nullptr;
  wave_format f;
  // Only the alignment is filled in here and the other fields keep their defaults, so the expected
  // code is the one for the device number.
  f.block_align = 4;
  EXPECT_EQ(wave_out_open(&h, 1000, f), wave_out_bad_device_id);
  EXPECT_EQ(wave_out_write(nullptr, nullptr), wave_out_invalid_handle);
  EXPECT_EQ(wave_out_close(nullptr), wave_out_invalid_handle);
}

}  // namespace
