// libFuzzer target: the sample decoder and the loop look-ahead copies.
// Input: 4 format bytes (bits selector, layout, byte order, encoding), 3 length bytes, 2 x 3 loop
// bytes, then the stored data.
//
//   ninja -C build-fuzz fuzz_samples
//   build-fuzz/fuzz_samples -max_len=20000 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/MemoryStream.h"

namespace {

uint32_t Read24(const uint8_t *p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace Quarvel;
  if (size < 13) return 0;
  static const uint8_t kBits[4] = {8, 16, 32, 24};
  const SampleFormat format(kBits[data[0] & 3], SampleLayout(data[1] % 4), ByteOrder(data[2] % 3),
                            SampleEncoding(data[3] % 14));
  static auto song = std::make_unique<CSoundFile>();
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItPingPongMode, data[0] & 0x80);

  SongSample &sample = song->GetSample(1);
  sample.Initialize();
  sample.length = Read24(data + 4) & 0x3FFFF;  // up to 256 Ki frames keeps runs fast
  FileCursor cursor = FileCursor::FromMemory(data + 13, size - 13);
  const size_t consumed = ReadSampleData(format, sample, cursor);
  if (consumed > size - 13) __builtin_trap();

  // Through a stream a sample is read from a copy of its own bytes only (plain mono PCM a slice at
  // a time); the result must be the same as from memory, for every coding.
  {
    SongSample &streamed = song->GetSample(2);
    streamed.Initialize();
    streamed.length = Read24(data + 4) & 0x3FFFF;
    qvl::MemoryInputStream stream(data + 13, size - 13);
    FileCursor streamCursor = FileCursor::FromStream(stream);
    if (ReadSampleData(format, streamed, streamCursor) != consumed || streamed.length != sample.length ||
        streamed.HasData() != sample.HasData() || streamCursor.Position() != cursor.Position())
      std::abort();
    if (sample.HasData() && std::memcmp(sample.data, streamed.data, size_t(sample.length) * sample.GetBytesPerFrame()) != 0)
      std::abort();
    streamed.FreeData();
  }

  sample.loopStart = Read24(data + 7) % (sample.length + 2);
  sample.loopEnd = Read24(data + 10) % (sample.length + 2);
  sample.sustainStart = sample.loopEnd / 2;
  sample.sustainEnd = sample.loopEnd;
  sample.flags.set(SampleFlags::Loop, data[0] & 0x04);
  sample.flags.set(SampleFlags::PingPongLoop, data[0] & 0x08);
  sample.flags.set(SampleFlags::SustainLoop, data[0] & 0x10);
  sample.flags.set(SampleFlags::PingPongSustain, data[0] & 0x20);
  PrepareSampleForPlayback(sample, *song, data[0] & 0x40);
  sample.FreeData();
  return 0;
}
