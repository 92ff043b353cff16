// Rendering speed: the mix kernels on synthetic voices (no loader needed) and whole corpus
// MOD songs through the public module class. Rates are reported as multiples of real time
// ("x_realtime": seconds of audio per second of processor time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel/module.hpp"
#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/mixer/MixerKernels.h"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;

namespace {

constexpr uint32_t kRate = 48000;

// Fills a sample slot with noise and gives it a loop over most of its length.
SongSample &MakeLoopedSample(CSoundFile &song, SAMPLEINDEX slot, uint32_t frames, bool is16, uint32_t seed,
                             bool stereo = false) {
  SongSample &s = song.GetSample(slot);
  s.Initialize();
  s.length = frames;
  s.flags.set(SampleFlags::Is16Bit, is16);
  s.flags.set(SampleFlags::Stereo, stereo);
  s.flags.set(SampleFlags::Loop);
  s.loopStart = frames / 4;
  s.loopEnd = frames;
  s.AllocateData();
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < frames * (stereo ? 2 : 1); i++) {
    if (is16)
      s.Data16()[i] = int16_t(rng());
    else
      s.Data8()[i] = int8_t(rng());
  }
  song.m_NumSamples = std::max<SAMPLEINDEX>(song.m_NumSamples, slot);
  return s;
}

VoiceState &StartVoice(CSoundFile &song, CHANNELINDEX index, const SongSample &s, int32_t increment, uint8_t mode) {
  VoiceState &v = song.m_Playback.voices[index];
  v.sample = &s;
  v.sampleData = s.data;
  v.flags = ToVoiceFlags(s.flags.value());
  v.length = s.loopEnd;
  v.loopStart = s.loopStart;
  v.loopEnd = s.loopEnd;
  v.increment = increment;
  v.resamplingMode = mode;
  v.leftVolume = v.newLeftVolume = 700;
  v.rightVolume = v.newRightVolume = 300;
  song.m_Playback.mixList[song.m_NumMixVoices++] = index;
  return v;
}

const char *ModeName(uint8_t mode) {
  static const char *names[] = {"nearest", "linear", "spline", "kaiser8", "fir8"};
  return mode < 5 ? names[mode] : "?";
}

// One voice through one kernel, 512 frames per iteration, at a typical MOD speed.
void BM_MixKernel(benchmark::State &state) {
  const auto mode = uint8_t(state.range(0));
  const bool is16 = state.range(1) != 0;
  const bool ramp = state.range(2) != 0;
  auto song = std::make_unique<CSoundFile>();
  const SongSample &s = MakeLoopedSample(*song, 1, 65536, is16, 1);
  VoiceState &v = StartVoice(*song, 0, s, 0x5A3F, mode);
  const MixKernel kernel = MixKernelTable[MixKernelIndex(v) | (ramp ? MixKernelBits::Ramp : 0)];
  const ResamplerTables &tables = *song->m_Resampler;
  for (auto _ : state) {
    if (v.position >= 60000) v.position = 0;
    v.rampLeftVolume = v.leftVolume << 12;
    v.rampRightVolume = v.rightVolume << 12;
    kernel(v, tables, song->MixBuffer, 512);
    benchmark::DoNotOptimize(song->MixBuffer[0]);
  }
  state.SetLabel(std::string(ModeName(mode)) + (is16 ? " 16-bit" : " 8-bit") + (ramp ? " ramp" : ""));
  state.counters["voice_frames"] = benchmark::Counter(double(state.iterations()) * 512, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixKernel)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0, 1}});

// The same for the kinds of voice that cost most per frame: stereo samples (two channels to
// interpolate) and filtered voices (a chain from frame to frame), in each mode.
void BM_MixKernelVoiceKind(benchmark::State &state) {
  const auto mode = uint8_t(state.range(0));
  const bool is16 = state.range(1) != 0;
  const bool stereo = state.range(2) != 0;
  const bool filter = state.range(3) != 0;
  const bool portable = state.range(4) != 0;
  auto song = std::make_unique<CSoundFile>();
  const SongSample &s = MakeLoopedSample(*song, 1, 65536, is16, 1, stereo);
  VoiceState &v = StartVoice(*song, 0, s, 0x5A3F, mode);
  if (filter) {
    v.flags.set(VoiceFlags::Filter);
    v.filterA0 = 1800;  // a resonant low-pass around 2 kHz at 48 kHz
    v.filterB0 = 13500;
    v.filterB1 = -7108;
  }
  const MixKernel kernel = (portable ? BaselineMixKernelTable : MixKernelTable)[MixKernelIndex(v)];
  const ResamplerTables &tables = *song->m_Resampler;
  for (auto _ : state) {
    if (v.position >= 60000) v.position = 0;
    kernel(v, tables, song->MixBuffer, 512);
    benchmark::DoNotOptimize(song->MixBuffer[0]);
  }
  state.SetLabel(std::string(ModeName(mode)) + (is16 ? " 16-bit" : " 8-bit") + (stereo ? " stereo" : " mono") +
                 (filter ? " filtered" : "") + (portable ? " (portable kernel)" : ""));
  state.counters["voice_frames"] = benchmark::Counter(double(state.iterations()) * 512, benchmark::Counter::kIsRate);
}
// The last argument 1 runs the kernel every processor has, for comparison.
BENCHMARK(BM_MixKernelVoiceKind)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0, 1}, {0, 1}, {0, 1}});

// A four-voice MOD-like song at 48 kHz stereo into 16-bit output: per tick of 960 frames a
// ramp set-up for every voice (with a volume change every other tick), two chunks mixed,
// converted and dithered.
void BM_SyntheticMod(benchmark::State &state) {
  const auto mode = uint8_t(state.range(0));
  auto song = std::make_unique<CSoundFile>();
  MixerSettings settings;
  settings.sampleRate = kRate;
  song->ApplyMixerSettings(settings);
  song->m_Playback.framesPerTick = 960;
  song->m_Playback.globalVolume = 256;
  const int32_t increments[4] = {0x2C9A, 0x3BF1, 0x4A0E, 0x1F77};  // about C-2 ... G-3 at 48 kHz
  for (CHANNELINDEX c = 0; c < 4; c++) {
    const SongSample &s = MakeLoopedSample(*song, SAMPLEINDEX(c + 1), 4000 + 3000 * c, false, c);
    StartVoice(*song, c, s, increments[c], mode);
  }
  Dither dither;
  std::vector<int16_t> left(960), right(960);
  int16_t *planar[2] = {left.data(), right.data()};
  uint32_t tick = 0;
  for (auto _ : state) {
    for (CHANNELINDEX c = 0; c < 4; c++) {
      VoiceState &v = song->m_Playback.voices[c];
      v.newLeftVolume = (tick & 1) ? 700 : 650;
      v.newRightVolume = (tick & 1) ? 300 : 280;
      v.flags.set(VoiceFlags::VolumeRamp);
      if (tick & 2) v.newLeftVolume = v.leftVolume, v.newRightVolume = v.rightVolume;
      song->SetupVolumeRamp(v);
    }
    AudioReadTargetGainBuffer<int16_t> target(nullptr, planar, &dither, 1.0f);
    for (uint32_t done = 0; done < 960;) {
      const uint32_t n = std::min(960u - done, MIXBUFFERSIZE);
      song->MixVoices(n);
      song->ProcessMixedChunk(n, target);
      done += n;
    }
    benchmark::DoNotOptimize(left[0]);
    tick++;
  }
  state.SetLabel(ModeName(mode));
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 960 / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyntheticMod)->DenseRange(0, 4);

// The output stage of 16-bit rendering on its own: dither and conversion of one 512-frame
// stereo chunk into two planar buffers.
void BM_DitherConvert16(benchmark::State &state) {
  Dither dither;
  dither.SetMode(int32_t(state.range(0)));
  std::vector<int32_t> source(2 * MIXBUFFERSIZE), mix(source.size());
  std::mt19937 rng(5);
  for (int32_t &v : source) v = int32_t(rng()) >> 6;  // about a quarter of full scale
  std::vector<int16_t> left(MIXBUFFERSIZE), right(MIXBUFFERSIZE);
  int16_t *planar[2] = {left.data(), right.data()};
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), mix.begin());
    AudioReadTargetBuffer<int16_t> target(nullptr, planar, &dither);
    target.DataCallback(mix.data(), 2, MIXBUFFERSIZE);
    benchmark::DoNotOptimize(left[0]);
  }
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) * MIXBUFFERSIZE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DitherConvert16)->Arg(DitherMode::Off)->Arg(DitherMode::Auto)->Arg(DitherMode::OneBit);

// Whole corpus MOD songs through the public interface, 16-bit (dithered) or float output.
template <typename Sample>
void RenderSong(benchmark::State &state, const std::string &bytes) {
  std::vector<Sample> left(1024), right(1024);
  try {
    std::istringstream stream(bytes);
    std::ostringstream log;
    quarvel::module probe(stream, log);
  } catch (const std::exception &e) {
    state.SkipWithError((std::string("song not loaded (no MOD reader yet?): ") + e.what()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    // Loading is part of the cost a player pays per song.
    std::istringstream stream(bytes);
    std::ostringstream log;
    auto mod = std::make_unique<quarvel::module>(stream, log);
    size_t frames = 0;
    for (;;) {
      const size_t n = mod->render(kRate, left.size(), left.data(), right.data());
      if (n == 0) break;
      frames += n;
      if (frames > size_t(kRate) * 60 * 30) break;  // guard against a song that never ends
    }
    seconds += double(frames) / kRate;
    benchmark::DoNotOptimize(left[0]);
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["song_seconds"] = seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// Registers one benchmark per MOD file of the corpus, or one that reports its absence.
const bool corpusRegistered = [] {
  namespace fs = std::filesystem;
  const fs::path root = QUARVEL_BENCH_CORPUS_DIR;
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (const auto &entry : fs::recursive_directory_iterator(root, ec)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
      if (entry.is_regular_file() && ext == ".mod") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    benchmark::RegisterBenchmark("BM_CorpusMod/absent", [](benchmark::State &state) {
      state.SkipWithError("real-world corpus not found (expected ../shared/corpus)");
      for (auto _ : state) {
      }
    });
  }
  for (const fs::path &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string name = "BM_CorpusMod/" + file.parent_path().filename().string() + "/" + file.filename().string();
    const std::string bytes = content.str();
    benchmark::RegisterBenchmark((name + "/int16").c_str(),
                                 [bytes](benchmark::State &state) { RenderSong<int16_t>(state, bytes); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/float").c_str(),
                                 [bytes](benchmark::State &state) { RenderSong<float>(state, bytes); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
