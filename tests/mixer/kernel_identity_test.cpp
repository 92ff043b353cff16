// The kernels chosen for this processor against the ones every processor runs: the same mix
// values, positions, volumes and filter states, bit for bit, over a table of voice situations.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "soundlib/mixer/MixerKernels.h"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;

namespace {

// A region of `frames` frames with 8 frames of other data on either side, enough for the
// interpolators' reach of 3 frames before and 4 after.
struct Region {
  static constexpr uint32_t guard = 8;
  uint32_t frames;
  std::vector<int16_t> wide;
  std::vector<int8_t> narrow;
  Region(uint32_t length, uint32_t seed) : frames(length) {
    std::mt19937 rng(seed);
    // Two values per frame leave room for the stereo reading: 600 frames with their guards take 2
    // * 616 = 1232 values. Mono kernels read the same numbers from the front part of the buffer.
    wide.resize(2 * (length + 2 * guard));
    narrow.resize(wide.size());
    for (auto &x : wide) x = int16_t(rng());
    for (auto &x : narrow) x = int8_t(rng());
  }
  const void *Data(bool is16, bool stereo) const {
    // Skips the leading guard frames, 8 values for mono and 16 for stereo, so that position 0 of a
    // voice is the first frame of the region and small negative frame numbers still land in the
    // buffer.
    const size_t offset = size_t(guard) * (stereo ? 2 : 1);
    return is16 ? static_cast<const void *>(wide.data() + offset) : static_cast<const void *>(narrow.data() + offset);
  }
};

struct Situation {
  const char *name;
  uint32_t position, fraction;  // start inside the region
  int32_t increment;
  uint32_t frames;  // never reads beyond the region's guard frames
  int32_t leftVolume, rightVolume;
  // A step of 4096 moves the volume by 1 per frame. In "ramp-from-silence" the left step is 64 *
  // 4096 / 16 = 16384, or 4 per frame, which reaches 256 after its 64 frames.
  int32_t leftRamp, rightRamp;  // per-frame steps x 4096 when ramping
  int32_t filterA0, filterB0, filterB1;
  int32_t filterY1, filterY2;  // history at the start of the run
};

// Region of 600 frames. Positions and run lengths keep every read within frames -3 ... 603.
const Situation situations[] = {
    {"forward-mid", 250, 0x1234, 0x5A3F, 90, 3000, -1700, 0, 0, 4000, 7000, -2500, 100, -200},
    {"one-frame", 250, 0xFFFF, 0x8000, 1, 4096, 4096, 37, -37, 4000, 7000, -2500, 0, 0},
    {"odd-run", 100, 0x8000, 0x10000, 7, 2048, 1024, 5, 9, 8192, 0, 0, 0, 0},
    {"region-start-backwards", 40, 0, -0x10001, 40, 1500, 2500, -20, 20, 3000, 9000, -3000, 50, 60},
    {"at-first-frame", 0, 0, 0x1000, 13, 5000, 5000, 0, 0, 3000, 9000, -3000, 0, 0},
    {"to-last-frame", 560, 0x4000, 0x10000, 39, 700, 300, 100, -100, 6000, 3000, -1000, 0, 0},
    {"last-frame-backwards", 599, 0xFFFF, -0x7FFF, 250, 700, 300, 0, 0, 6000, 3000, -1000, 0, 0},
    {"long-run", 30, 0, 0x2C9A, 512, 900, 400, -3, 2, 2000, 12000, -6000, -9000, 9000},
    {"fast-voice", 10, 0x9999, 0x3A000, 160, 1200, -800, 11, 11, 2500, 9500, -3500, 0, 0},
    {"fast-backwards", 590, 0, -0x4F123, 120, 1200, 800, -11, -7, 2500, 9500, -3500, 0, 0},
    {"ramp-from-silence", 300, 0x100, 0x13001, 64, 0, 0, 64 * 4096 / 16, 50 * 4096 / 16, 4000, 7000, -2500, 0, 0},
    {"ramp-wraps", 300, 0x100, 0x18001, 64, 0x7FFF0, -0x7FFF0, 0x7FFFFFF, -0x7FFFFFF, 4000, 7000, -2500, 0, 0},
    {"negative-volumes", 200, 0x7777, 0xC51F, 77, -4096, -2048, 0, 0, 4000, 7000, -2500, 0, 0},
    {"filter-states-at-clamps", 200, 0, 0x9000, 70, 1000, 1000, 0, 0, 8192, 16000, -8000, 70000, -70000},
    {"filter-resonant", 200, 0, 0x9000, 140, 1000, 1000, 0, 0, 200, 16300, -8150, 65534, -65536},
    {"filter-huge-coefficients", 200, 0, 0x9000, 40, 3, 5, 0, 0, 2000000000, -2000000000, 2000000000,
     123456789, -987654321},
};

}  // namespace

// Runs both tables on copies of one voice and one buffer, so any difference comes from the kernel
// alone. The outer loop visits each combination of sample format, ramp, filter and interpolation
// mode, the inner one each situation.
TEST(MixKernelIdentity, EveryKernelMatchesThePortableOneInEverySituation) {
  auto song = std::make_unique<CSoundFile>();
  const ResamplerTables &tables = *song->m_Resampler;
  const Region region(600, 99);
  std::mt19937 rng(3);
  for (uint32_t index = 0; index < NumMixKernels; index++) {
    const bool is16 = index & MixKernelBits::Is16Bit, stereo = index & MixKernelBits::Stereo;
    const bool ramp = index & MixKernelBits::Ramp, filter = index & MixKernelBits::Filter;
    for (const Situation &c : situations) {
      VoiceState v;
      v.sampleData = region.Data(is16, stereo);
      v.flags.set(VoiceFlags::Is16Bit, is16).set(VoiceFlags::Stereo, stereo).set(VoiceFlags::Filter, filter);
      v.resamplingMode = uint8_t(index >> MixKernelBits::ModeShift);
      v.position = c.position;
      v.positionFraction = c.fraction;
      v.increment = c.increment;
      v.leftVolume = c.leftVolume;
      v.rightVolume = c.rightVolume;
      v.rampLength = ramp ? int32_t(c.frames) : 0;
      // The ramp volume is the volume with 12 fraction bits. Multiplying as unsigned keeps the
      // scaling free of signed overflow; -1700 still comes back as -6963200.
      v.rampLeftVolume = int32_t(uint32_t(c.leftVolume) * 4096u);
      v.rampRightVolume = int32_t(uint32_t(c.rightVolume) * 4096u);
      // In "ramp-wraps" the left side starts at 0x7FFF0000, so the very first step of 0x7FFFFFF
      // leaves the signed 32-bit range. Both kernels must agree on the wrapped value too.
      v.leftRamp = ramp ? c.leftRamp : 0;
      v.rightRamp = ramp ? c.rightRamp : 0;
      v.filterA0 = c.filterA0;
      v.filterB0 = c.filterB0;
      v.filterB1 = c.filterB1;
      // Odd start frames select the high-pass. In the present table that is "last-frame-backwards"
      // alone, which starts at 599; moving it to an even frame would leave the high-pass untried
      // here.
      v.filterHighPassMask = (c.position & 1) ? -1 : 0;
      v.filterY1[0] = c.filterY1;
      v.filterY2[0] = c.filterY2;
      // The second channel gets a history of its own, made from the first: 100 and -200 become 200
      // and 50. A stereo kernel that mixed up the channels would then give different values.
      v.filterY1[1] = -c.filterY2;
      v.filterY2[1] = c.filterY1 / 2;
      // Confirms that the flags and mode set above lead back to the index being tested; otherwise
      // the comparison would run a kernel on a voice it is not meant for.
      ASSERT_EQ(MixKernelIndex(v), index);

      // Mix values already in the buffer stay under the voice's own.
      std::vector<int32_t> before(2 * c.frames);
      for (auto &x : before) x = int32_t(rng());
      std::vector<int32_t> expected = before, actual = before;
      // The copy has to be taken before either run, since a kernel moves position, volumes and
      // filter history on in the voice it is given.
      VoiceState model = v;
      BaselineMixKernelTable[index](model, tables, expected.data(), c.frames);
      MixKernelTable[index](v, tables, actual.data(), c.frames);
      const std::string where = "kernel " + std::to_string(index) + " " + c.name;
      ASSERT_EQ(actual, expected) << where;
      EXPECT_EQ(v.position, model.position) << where;
      EXPECT_EQ(v.positionFraction, model.positionFraction) << where;
      EXPECT_EQ(v.leftVolume, model.leftVolume) << where;
      EXPECT_EQ(v.rightVolume, model.rightVolume) << where;
      EXPECT_EQ(v.rampLeftVolume, model.rampLeftVolume) << where;
      EXPECT_EQ(v.rampRightVolume, model.rampRightVolume) << where;
      // Both channels are compared for mono kernels as well, so the second history must come out
      // the same there too.
      for (int ch = 0; ch < 2; ch++) {
        EXPECT_EQ(v.filterY1[ch], model.filterY1[ch]) << where << " channel " << ch;
        EXPECT_EQ(v.filterY2[ch], model.filterY2[ch]) << where << " channel " << ch;
      }
    }
  }
}
