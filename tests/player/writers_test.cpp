// The file writers and the standard-output sink, fed with synthetic frames and read back from
// the bytes they leave behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "player/exceptions.hpp"
#include "player/file_writers.hpp"
#include "player_test_util.hpp"

using namespace quarvel123;
using player_test::read_file;
using player_test::recording_textout;
using player_test::run_shell;
using player_test::scratch_dir;

namespace {

// Builds the value from single bytes, so the result does not depend on the host's byte order: 44
// AC 00 00 gives 0xAC44 = 44100. The cast to unsigned char comes first because a plain char may be
// signed, and a byte such as 0xAC would then be sign-extended into the upper bits. Reads b[at] to
// b[at + 3] without a bounds check, so the tests assert the file size before they call it.
std::uint32_t le32(const std::string &b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Same rule as le32 for two bytes: E5 03 gives 0x03E5 = 997. Callers that expect a signed sample
// cast the result to int16_t, which turns FD FF into -3.
std::uint16_t le16(const std::string &b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// Sets only the fields the writers are tested with; the others keep the defaults of
// player_settings. A test that wants to replace an existing file must set force_overwrite on the
// returned object itself.
player_settings writer_settings(const std::string &type, std::int32_t channels, bool use_float,
                                std::int32_t rate = 44100) {
  player_settings s;
  s.output_type = type;
  s.channels = channels;
  s.use_float = use_float;
  s.samplerate = rate;
  return s;
}

// Planar test frames: channel c, frame i holds a value that tells both apart.
template <typename T> struct planar {
  std::vector<std::vector<T>> data;
  // Points into the buffers of `data`, in the form write_frames and interleave take. A copied
  // planar would still point at the buffers of the object it was copied from, so the tests build
  // one and use it in place.
  std::vector<const T *> list;
  // `value` is a plain function pointer, so a lambda can be passed only if it captures nothing.
  // The number of frames generated here is an upper limit for the frame count a test may hand to
  // the writer.
  planar(std::size_t channels, std::size_t frames, T (*value)(std::size_t c, std::size_t i)) : data(channels) {
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < frames; ++i)
        data[c].push_back(value(c, i));
    }
    // Runs only after all samples are in place, because push_back can move a vector's storage and
    // would leave an earlier pointer dangling.
    for (auto &d : data)
      list.push_back(d.data());
  }
};

// The sum is computed in size_t, so channel 0, frame 0 wraps below zero and the cast brings it
// back to -3. Channel 1 starts at 1000 - 3 = 997 and channel 3 at 2997, which makes swapped
// channels show up at once.
std::int16_t int_value(std::size_t c, std::size_t i) { return static_cast<std::int16_t>(1000 * c + i - 3); }
// Equality checks on these values are exact, which works because the tests call this same function
// again for the expected figure instead of writing out decimals.
float float_value(std::size_t c, std::size_t i) { return 0.25f * static_cast<float>(c) - 0.001f * static_cast<float>(i); }

}  // namespace

// Two calls write 5 + 2 = 7 stereo frames of 4 bytes each, 28 bytes of audio after a 46-byte
// header. The header is 12 bytes of RIFF/WAVE, 8 + 18 for the format chunk and 8 for the start of
// the data chunk.
TEST(WavWriter, Int16HeaderSizesAndSamples) {
  scratch_dir dir;
  const auto path = dir / "out.wav";
  recording_textout log;
  {
    file_audio_stream_raii w(writer_settings("wav", 2, false), path.string(), log);
    planar<std::int16_t> frames(2, 5, int_value);
    w.write_frames(frames.list, 5);
    // Passes the same pointers with a smaller count, so the writer must take frames from the start
    // of the buffers and must not carry a read position over from the first call.
    w.write_frames(frames.list, 2);
    // Finishes explicitly and then lets the destructor run at the closing brace, so the size check
    // below also covers a destructor that follows finish().
    w.finish();
  }
  const std::string b = read_file(path);
  // Stops the test on a wrong size, since the reads below index the string directly.
  ASSERT_EQ(b.size(), 46u + 7 * 4);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 74 - 8 = 66.
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 18u);
  EXPECT_EQ(le16(b, 20), 1);        // PCM
  EXPECT_EQ(le16(b, 22), 2);        // channels
  EXPECT_EQ(le32(b, 24), 44100u);   // rate
  // Rate times block align: 44100 * 4 = 176400.
  EXPECT_EQ(le32(b, 28), 176400u);  // bytes per second
  EXPECT_EQ(le16(b, 32), 4);        // block align
  EXPECT_EQ(le16(b, 34), 16);       // bits
  EXPECT_EQ(le16(b, 36), 0);        // extra size
  EXPECT_EQ(b.substr(38, 4), "data");
  EXPECT_EQ(le32(b, 42), 7u * 4);
  // Interleaved: L0 R0 L1 R1 ...
  EXPECT_EQ(static_cast<std::int16_t>(le16(b, 46)), -3);
  EXPECT_EQ(static_cast<std::int16_t>(le16(b, 48)), 997);
  EXPECT_EQ(static_cast<std::int16_t>(le16(b, 50)), -2);
  // Five frames of 4 bytes come before this one, so offset 66 is the left sample of the second
  // call's first frame.
  EXPECT_EQ(static_cast<std::int16_t>(le16(b, 46 + 5 * 4)), -3);  // second call starts again
}

TEST(WavWriter, FloatQuadHeader) {
  scratch_dir dir;
  const auto path = dir / "out.wav";
  recording_textout log;
  const std::size_t frames = 40000;  // more than one internal buffer's worth
  {
    file_audio_stream_raii w(writer_settings("wav", 4, true, 48000), path.string(), log);
    planar<float> f(4, frames, float_value);
    w.write_frames(f.list, frames);
  }  // finished by the destructor
  const std::string b = read_file(path);
  ASSERT_EQ(b.size(), 46u + frames * 16);
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(le32(b, 16), 18u);
  EXPECT_EQ(le16(b, 20), 3);  // IEEE float
  EXPECT_EQ(le16(b, 22), 4);
  // Four channels of 4 bytes make 16 bytes a frame, so this is 48000 * 16 = 768000 bytes per
  // second.
  EXPECT_EQ(le32(b, 28), 48000u * 16);
  EXPECT_EQ(le16(b, 32), 16);
  EXPECT_EQ(le16(b, 34), 32);
  EXPECT_EQ(le32(b, 42), frames * 16);
  // The last frame is checked because it lies behind the point where the internal buffer has been
  // emptied at least once. Its values are near -40, far outside -1 to 1, so exact equality also
  // shows that float samples are written unclipped.
  const std::size_t last = frames - 1;
  for (std::size_t c = 0; c < 4; ++c) {
    float v;
    const std::uint32_t bits = le32(b, 46 + (last * 4 + c) * 4);
    // Copies the bit pattern instead of casting the pointer, which would break the aliasing rules.
    // le32 has already put the bytes into host order.
    std::memcpy(&v, &bits, 4);
    EXPECT_EQ(v, float_value(c, last)) << c;
  }
}

// No write_frames call is made, so the header has to come from construction and destruction alone.
// The RIFF size is then 46 - 8 = 38 and the data size 0.
TEST(WavWriter, EmptySongStillGivesAValidFile) {
  scratch_dir dir;
  const auto path = dir / "out.wav";
  recording_textout log;
  { file_audio_stream_raii w(writer_settings("wav", 1, false), path.string(), log); }
  const std::string b = read_file(path);
  ASSERT_EQ(b.size(), 46u);
  EXPECT_EQ(le32(b, 4), 38u);
  EXPECT_EQ(le32(b, 42), 0u);
}

// Raw output has no header, so 3 frames of 4 channels at 2 bytes give exactly 24 bytes. Copying
// them straight into int16_t without swapping is what checks the native byte order.
TEST(RawWriter, InterleavesInNativeOrder) {
  scratch_dir dir;
  recording_textout log;
  {
    file_audio_stream_raii w(writer_settings("raw", 4, false), (dir / "a.raw").string(), log);
    planar<std::int16_t> f(4, 3, int_value);
    w.write_frames(f.list, 3);
  }
  const std::string b = read_file(dir / "a.raw");
  ASSERT_EQ(b.size(), 3u * 4 * 2);
  std::vector<std::int16_t> got(b.size() / 2);
  std::memcpy(got.data(), b.data(), b.size());
  // left, right, rear left, rear right per frame
  EXPECT_EQ(got, (std::vector<std::int16_t>{-3, 997, 1997, 2997, -2, 998, 1998, 2998, -1, 999, 1999, 2999}));

  {
    file_audio_stream_raii w(writer_settings("raw", 2, true), (dir / "b.raw").string(), log);
    planar<float> f(2, 2, float_value);
    w.write_frames(f.list, 2);
    // Adds only the first frame again, giving 3 stereo float frames or 24 bytes in total; the
    // expected list below therefore ends with frame 0.
    w.write_frames(f.list, 1);
  }
  const std::string fb = read_file(dir / "b.raw");
  ASSERT_EQ(fb.size(), 3u * 2 * 4);
  std::vector<float> fgot(fb.size() / 4);
  std::memcpy(fgot.data(), fb.data(), fb.size());
  EXPECT_EQ(fgot, (std::vector<float>{float_value(0, 0), float_value(1, 0), float_value(0, 1), float_value(1, 1),
                                      float_value(0, 0), float_value(1, 0)}));
}

// Known types are tried without force and must stop at the existing file. Unknown types are tried
// with force, so the overwrite check cannot hide the message about the missing handler. The 'WAV'
// row fixes that type names are case-sensitive.
TEST(FileWriterSelector, OverwriteProtectionAndUnknownTypes) {
  scratch_dir dir;
  recording_textout log;
  const auto existing = dir / "exists.wav";
  player_test::write_file(existing, "keep me");
  struct row {
    const char *type;
    bool force;
    const char *message;  // empty: accepted
  };
  const row rows[] = {
      {"wav", false, "file already exists"},
      {"raw", false, "file already exists"},
      {"flac", false, "file already exists"},
      {"WAV", true, "file format handler 'WAV' not found"},
      {"ogg", true, "file format handler 'ogg' not found"},
      {"", true, "file format handler '' not found"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.type);
    player_settings s = writer_settings(r.type, 2, false);
    s.force_overwrite = r.force;
    try {
      file_audio_stream_raii w(s, existing.string(), log);
      // Reached only if the constructor did not throw; without it an accepted row would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const exception &e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    // Checked after each row, because an attempt that fails must not have truncated or replaced
    // the file, even where force was set.
    EXPECT_EQ(read_file(existing), "keep me");
  }
  // With --force the file is overwritten.
  player_settings s = writer_settings("raw", 1, false);
  // One mono 16-bit frame is 2 bytes while the old content had 7, so a size of 2 shows that the
  // file was truncated and not just written over at its start.
  s.force_overwrite = true;
  {
    file_audio_stream_raii w(s, existing.string(), log);
    planar<std::int16_t> f(1, 1, int_value);
    w.write_frames(f.list, 1);
  }
  EXPECT_EQ(read_file(existing).size(), 2u);
  EXPECT_TRUE(log.emitted.empty());
}

// The parent folder does not exist, so opening fails in the constructor. No frames are passed,
// which means an error raised only at the first write would fail this test.
TEST(FileWriterSelector, UnwritableTargetsAreReported) {
  scratch_dir dir;
  recording_textout log;
  const std::string target = (dir / "no-such-folder" / "x").string();
  // Every type says so when the file is made, before any audio is rendered for it.
  for (const char *type : {"wav", "raw", "flac"}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(file_audio_stream_raii(writer_settings(type, 2, false), target + "." + type, log), output_error);
  }
}

// Full scale is 2^23 = 8388608. Thus 0.5 becomes 4194304 and -1.0 fits exactly, but 1.0 would be
// one too large and is clipped to 8388607. Values beyond full scale clip the same way, and NaN
// (0.0f / 0.0f) becomes 0.
TEST(FlacWriter, Float24BitConversion) {
  const std::vector<std::pair<float, std::int32_t>> cases = {
      {1.0f, 8388607},  {-1.0f, -8388608}, {0.5f, 4194304},  {2.0f, 8388607},
      {-7.0f, -8388608}, {0.0f, 0},        {-0.5f, -4194304}, {0.0f / 0.0f, 0},
      {1.0f / 8388608.0f * 0.5f, 1},  // half a step rounds away from zero
      {-1.0f / 8388608.0f * 0.5f, -1},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(float_to_int24(in), out) << in;
}

// Only the fixed start of the encoder text is compared, since the rest carries the library's
// version; the full text is then reused to build the expected strings. Each part of SOURCEMEDIA
// drops out on its own when its metadata key is missing, and type_long does not enter the text.
TEST(FlacWriter, TagsFollowTheMetadata) {
  const std::string e = flac_stream_raii::encoder_text();
  EXPECT_EQ(e.rfind("quarvel123 0.2 (libquarvel ", 0), 0u);
  struct row {
    std::map<std::string, std::string> meta;
    std::string source;
  };
  const std::vector<row> rows = {
      {{{"type", "mod"}, {"type_long", "ProTracker"}, {"tracker", "Tracker X"}},
       "'mod' tracked music file, made with 'Tracker X', rendered with '" + e + "'"},
      {{{"type", "it"}, {"type_long", "Impulse"}}, "'it' tracked music file, rendered with '" + e + "'"},
      {{{"tracker", "T"}}, "tracked music file, made with 'T', rendered with '" + e + "'"},
      {{}, "tracked music file, rendered with '" + e + "'"},
  };
  for (const row &r : rows) {
    const auto tags = flac_stream_raii::tags_for(r.meta);
    // Guards the indexed reads below. The list has six entries in a fixed order even for empty
    // metadata; leaving out empty tags happens later, when the file is written.
    ASSERT_EQ(tags.size(), 6u);
    EXPECT_EQ(tags[0].first, "TITLE");
    EXPECT_EQ(tags[3].first, "COMMENT");
    EXPECT_EQ(tags[4], (std::pair<std::string, std::string>{"SOURCEMEDIA", r.source}));
    EXPECT_EQ(tags[5], (std::pair<std::string, std::string>{"ENCODER", e}));
  }
}

namespace {
// The shell returns 0 only if both programs start and succeed, so with one of them missing the
// tests that need them are skipped and not failed.
bool have_flac_tools() { return run_shell("flac --version && metaflac --version").status == 0; }
}  // namespace

TEST(FlacWriter, FileIsValidAndCarriesItsTags) {
  if (!have_flac_tools())
    GTEST_SKIP() << "flac/metaflac not installed";
  scratch_dir dir;
  const auto path = dir / "song.flac";
  recording_textout log;
  {
    file_audio_stream_raii w(writer_settings("flac", 2, false), path.string(), log);
    w.set_metadata({{"title", "Demo Song"}, {"artist", ""}, {"message", "line 1\nline 2"}, {"type", "mod"},
                    {"type_long", "ProTracker MOD"}});
    // The samples form a sawtooth between -10000 and 9999, with the second channel shifted by
    // 1000, so the encoder gets changing data that differs between channels.
    planar<std::int16_t> f(2, 4410, [](std::size_t c, std::size_t i) {
      return static_cast<std::int16_t>((i * 37 + c * 1000) % 20000 - 10000);
    });
    w.write_frames(f.list, 4410);
    w.set_metadata({{"title", "too late"}});  // ignored once writing has started
    w.write_frames(f.list, 4410);
  }
  // Runs after the writer's scope has closed, because the stream is complete only then. The
  // decoder's test mode decodes the whole file and fails on damaged frames.
  const auto test = run_shell("flac -s -t '" + path.string() + "'");
  EXPECT_EQ(test.status, 0) << test.out;
  const auto tags = run_shell("metaflac --export-tags-to=- '" + path.string() + "'");
  ASSERT_EQ(tags.status, 0) << tags.out;
  // Also shows that the title set between the two writes did not replace the first one.
  EXPECT_NE(tags.out.find("TITLE=Demo Song\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("COMMENT=line 1\nline 2\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("SOURCEMEDIA='mod' tracked music file, rendered with 'quarvel123 0.2"), std::string::npos)
      << tags.out;
  EXPECT_NE(tags.out.find("ENCODER=quarvel123 0.2 (libquarvel "), std::string::npos);
  EXPECT_EQ(tags.out.find("ARTIST="), std::string::npos) << "empty tags are left out";
  EXPECT_EQ(tags.out.find("DATE="), std::string::npos);
  const auto info = run_shell("metaflac --show-bps --show-channels --show-sample-rate --show-total-samples '" +
                              path.string() + "'");
  // 16 bits, 2 channels, 44100 Hz and 2 * 4410 = 8820 samples per channel.
  EXPECT_EQ(info.out, "16\n2\n44100\n8820\n");
}

TEST(FlacWriter, FloatInputIs24BitAndNextMetadataIsIgnored) {
  if (!have_flac_tools())
    GTEST_SKIP() << "flac/metaflac not installed";
  scratch_dir dir;
  const auto path = dir / "float.flac";
  recording_textout log;
  {
    file_audio_stream_raii w(writer_settings("flac", 1, true, 48000), path.string(), log);
    // The only metadata call in this test. The tag export below must print nothing, so this call
    // adds no title and no SOURCEMEDIA or ENCODER either.
    w.set_next_metadata({{"title", "not a tag"}});
    planar<float> f(1, 4, [](std::size_t, std::size_t i) {
      const float v[] = {1.0f, -1.0f, 0.5f, 0.0f};
      return v[i];
    });
    w.write_frames(f.list, 4);
  }
  EXPECT_EQ(run_shell("flac -s -t '" + path.string() + "'").status, 0);
  EXPECT_EQ(run_shell("metaflac --show-bps --show-sample-rate '" + path.string() + "'").out, "24\n48000\n");
  EXPECT_EQ(run_shell("metaflac --export-tags-to=- '" + path.string() + "'").out, "");
  const auto raw = dir / "decoded.raw";
  ASSERT_EQ(run_shell("flac -s -d --force-raw-format --endian=little --sign=signed -o '" + raw.string() + "' '" +
                      path.string() + "'")
                .status,
            0);
  const std::string b = read_file(raw);
  // Four mono samples of 3 bytes each.
  ASSERT_EQ(b.size(), 12u);
  // Joins three little-endian bytes and extends the sign by hand: FF FF 7F is 8388607, while 00 00
  // 80 is 0x800000 and becomes 0x800000 - 0x1000000 = -8388608.
  auto s24 = [&](std::size_t i) {
    std::int32_t v = static_cast<unsigned char>(b[i * 3]) | static_cast<unsigned char>(b[i * 3 + 1]) << 8 |
                     static_cast<unsigned char>(b[i * 3 + 2]) << 16;
    return v >= 0x800000 ? v - 0x1000000 : v;
  };
  EXPECT_EQ(s24(0), 8388607);
  EXPECT_EQ(s24(1), -8388608);
  EXPECT_EQ(s24(2), 4194304);
  EXPECT_EQ(s24(3), 0);
}

TEST(Sinks, DefaultsOfTheInterface) {
  void_audio_stream v;
  EXPECT_TRUE(v.discards_output());
  EXPECT_FALSE(v.pause_output());
  EXPECT_FALSE(v.resume_output());
  EXPECT_FALSE(v.idle_ms(10));
  stdout_stream_raii out;
  EXPECT_FALSE(out.discards_output());
  EXPECT_FALSE(out.pause_output());
}

TEST(Sinks, InterleaveReusesItsBuffer) {
  std::vector<std::int16_t> out;
  planar<std::int16_t> f(2, 3, int_value);
  interleave(f.list, 3, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{-3, 997, -2, 998, -1, 999}));
  // Shrinks from 6 samples to 2. The output must be resized to fit, or values of the first call
  // would trail behind.
  interleave(f.list, 1, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{-3, 997}));
}

// Stereo takes a quicker path than other channel counts; both sample types, every length
// around its block size, and a buffer that shrinks and grows again.
TEST(Sinks, StereoInterleaveMatchesTheGeneralForm) {
  // The argument's value is unused; it only carries the sample type. A failing ASSERT leaves just
  // this lambda, so the float run still takes place after a failure with int16_t.
  const auto check = [](auto sample) {
    using T = decltype(sample);
    std::vector<T> left(40), right(40);
    for (std::size_t i = 0; i < left.size(); ++i) {
      // Whole numbers that fit int16_t and are exact in float. Left and right never match at the
      // same index, so swapped channels cannot pass.
      left[i] = static_cast<T>(-1000 + 37 * static_cast<int>(i));
      right[i] = static_cast<T>(500 - 11 * static_cast<int>(i));
    }
    const std::vector<const T *> list{left.data(), right.data()};
    std::vector<T> out;
    for (std::size_t frames : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(7),
                               std::size_t(8), std::size_t(9), std::size_t(17), std::size_t(40), std::size_t(2)}) {
      interleave(list, frames, out);
      ASSERT_EQ(out.size(), 2 * frames);
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(out[2 * i], left[i]) << frames << " " << i;
        ASSERT_EQ(out[2 * i + 1], right[i]) << frames << " " << i;
      }
    }
  };
  check(std::int16_t());
  check(float());
}
