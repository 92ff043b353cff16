// The render path must not allocate: every operator new in this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/paths.hpp"
#include "quarvel/module.hpp"

#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/model/Sndfile.h"

namespace {
// Raised by each call of the operator new below and never lowered by a delete, so a block that is
// freed again at once still counts. The tests compare two readings, which makes the start-up
// allocations before the first reading irrelevant. Direct malloc calls are not seen.
std::atomic<long> allocations{0};
}  // namespace

// The replacement pair uses malloc and free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) {
  allocations++;
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // takes one byte.
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
// The sized form must be replaced too, since blocks from malloc may only go back through free.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

using namespace Quarvel;

TEST(MixerAllocation, MixingAndOutputAllocateNothing) {
  auto song = std::make_unique<CSoundFile>();
  SongSample &s = song->GetSample(1);
  s.Initialize();
  s.length = 5000;
  s.flags.set(SampleFlags::Loop | SampleFlags::PingPongLoop);
  s.loopStart = 100;
  s.loopEnd = 5000;
  ASSERT_NE(s.AllocateData(), 0u);
  song->m_NumSamples = 1;
  for (CHANNELINDEX c = 0; c < 8; c++) {
    VoiceState &v = quarvel_test::playback(*song).voices[c];
    v.sample = &s;
    v.sampleData = s.data;
    v.flags = ToVoiceFlags(s.flags.value()) | VoiceFlags::VolumeRamp;
    // Together with the mode c % 5 below, the odd voices spread the filter over the modes: 0 to 2
    // run both with it and without it (mode 0 on voices 0 and 5), mode 3 only with it, mode 4 only
    // without.
    if (c & 1) v.flags.set(VoiceFlags::Filter);
    v.length = v.loopEnd = 5000;
    v.loopStart = 100;
    v.increment = 0x9000 + c * 0x3000;
    v.resamplingMode = uint8_t(c % 5);
    v.newLeftVolume = v.newRightVolume = 1000;
    quarvel_test::playback(*song).mixList[song->m_NumMixVoices++] = c;
  }
  Dither dither;
  dither.SetMode(DitherMode::OneBit);
  // Room for the largest case, 512 frames of 4 channels; each chunk writes from the start again.
  std::vector<int16_t> out16(4 * 512);
  std::vector<float> outFloat(4 * 512);
  quarvel_test::playback(*song).globalVolume = 200;

  // Read after the song, dither and buffers exist, so that only the loop is measured, including
  // the construction of its targets.
  const long before = allocations.load();
  for (uint32_t channels : {1u, 2u, 4u}) {
    song->m_MixerSettings.channels = channels;
    song->m_MixerSettings.stereoSeparation = 100;
    for (int chunk = 0; chunk < 50; chunk++) {
      for (CHANNELINDEX c = 0; c < 8; c++) song->SetupVolumeRamp(quarvel_test::playback(*song).voices[c]);
      song->MixVoices(512);
      AudioReadTargetGainBuffer<int16_t> target16(out16.data(), nullptr, &dither, 0.7f);
      song->ProcessMixedChunk(512, target16);
      song->MixVoices(300);
      AudioReadTargetGainBuffer<float> targetFloat(outFloat.data(), nullptr, nullptr, 1.3f);
      song->ProcessMixedChunk(300, targetFloat);
    }
  }
  EXPECT_EQ(allocations.load(), before);
}

// Songs through the public interface: once loaded, rendering them (the first 40 seconds of
// each) in either output format allocates nothing.
TEST(MixerAllocation, RenderingSongsAllocatesNothing) {
  std::vector<std::filesystem::path> files{quarvel_test::source_dir() / "examples" / "quarvel-demo.mod"};
  if (!quarvel_test::corpus_dir().empty()) {
    files.push_back(quarvel_test::corpus_dir() / "tecnoballz" / "tecnoballz.mod");
    files.push_back(quarvel_test::corpus_dir() / "ironseed" / "VOID.MOD");
  }
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;  // corpus files may be missing on some machines
    std::ostringstream bytes;
    // The bytes are kept so that both output formats load a fresh module from the beginning.
    bytes << in.rdbuf();
    for (bool floatOutput : {false, true}) {
      std::istringstream stream(bytes.str());
      std::ostringstream log;
      quarvel::module mod(stream, log);
      std::vector<int16_t> left16(1000), right16(1000);
      std::vector<float> left(1000), right(1000);
      const long before = allocations.load();
      size_t frames = 0;
      for (;;) {
        const size_t n = floatOutput ? mod.render(48000, 1000, left.data(), right.data())
                                     : mod.render(48000, 1000, left16.data(), right16.data());
        frames += n;
        // A song that ends earlier returns 0 frames; otherwise full blocks of 1000 reach the limit
        // of 1920000 frames after 1920 calls.
        if (n == 0 || frames >= 40 * 48000) break;
      }
      EXPECT_EQ(allocations.load(), before) << file << (floatOutput ? " float" : " int16");
      // More than one second must have come out, or an unchanged count would prove nothing.
      EXPECT_GT(frames, 48000u) << file;
    }
  }
}
