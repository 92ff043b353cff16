// Builds a song in memory in a few readable lines, for engine tests:
//
//   using namespace Quarvel;
//   auto song = quarvel_test::SongBuilder(ModuleType::IT, 4)
//                   .speed(3).tempo(125)
//                   .sample(1, {.length = 1000, .loopEnd = 1000, .loop = true})
//                   .instrument(1, 1)
//                   .pattern(0, 64, {{0, 0, 61, 1},                                        // C-5, instrument 1
//                                    {8, 0, NOTE_NOTECUT},
//                                    {.row = 16, .channel = 1, .effect = EffectCommand::Speed, .param = 6}})
//                   .orders({0, 0})
//                   .build();
//
// build() runs the same clean-up that ends every file load (CSoundFile::FinishLoading), so the
// song is in the state the engine finds after loading a file.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/model/Sndfile.h"
#include "support/Logging.h"

namespace quarvel_test {

// One pattern cell at (row, channel); fields in the order {row, channel, note, instr, volcmd, vol,
// effect, param}.
struct CellSpec {
  Quarvel::ROWINDEX row = 0;
  Quarvel::CHANNELINDEX channel = 0;
  uint8_t note = 0;
  uint8_t instr = 0;
  Quarvel::VolumeCommand volcmd = Quarvel::VolumeCommand::None;
  uint8_t vol = 0;
  Quarvel::EffectCommand effect = Quarvel::EffectCommand::None;
  uint8_t param = 0;
};

enum class Wave {
  Square,    // +amplitude for the first half of each period, -amplitude for the second
  Saw,       // rising from -amplitude to +amplitude over each period
  Sine,
  Constant,  // +amplitude everywhere (handy for volume checks)
  Ramp,      // frame index (wrapping), to check positions
  Silence,
};

// A sample with generated data (or explicit values). Loop points are in frames.
struct SampleSpec {
  uint32_t length = 1000;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  bool loop = false;
  bool pingPong = false;
  uint32_t sustainStart = 0;
  uint32_t sustainEnd = 0;
  bool sustainLoop = false;
  bool sustainPingPong = false;
  bool is16Bit = false;
  bool stereo = false;
  uint32_t c5Speed = 8363;
  uint16_t volume = 256;       // 0..256
  uint16_t globalVolume = 64;  // 0..64
  int pan = -1;                // 0..256 sets the default pan (Panning flag); -1 = none
  int8_t finetune = 0;
  int8_t transpose = 0;
  Wave wave = Wave::Square;
  uint32_t period = 32;        // frames per waveform cycle
  double amplitude = 1.0;      // fraction of full scale
  std::vector<int> values = {};  // explicit frame values (interleaved when stereo); overrides wave
  std::string name = {};
};

class SongBuilder {
 public:
  explicit SongBuilder(Quarvel::ModuleType type = Quarvel::ModuleType::MOD, Quarvel::CHANNELINDEX channels = 4);

  SongBuilder& speed(uint32_t ticksPerRow);
  SongBuilder& tempo(uint32_t bpm);
  SongBuilder& tempo(Quarvel::TempoValue value);
  SongBuilder& globalVolume(uint32_t volume);       // 0..256
  SongBuilder& flag(Quarvel::SongFlags flags, bool on = true);
  SongBuilder& behaviour(size_t switchNumber, bool on = true);
  SongBuilder& channel(Quarvel::CHANNELINDEX channel, uint16_t pan, uint16_t volume = 64);
  SongBuilder& sample(Quarvel::SAMPLEINDEX index, const SampleSpec& desc);
  // An instrument mapping every note to itself and to `sample`; `configure` may change the rest.
  SongBuilder& instrument(Quarvel::INSTRUMENTINDEX index, Quarvel::SAMPLEINDEX sample,
                          const std::function<void(Quarvel::SongInstrument&)>& configure = {});
  SongBuilder& pattern(Quarvel::PATTERNINDEX index, Quarvel::ROWINDEX rows, std::initializer_list<CellSpec> cells = {});
  SongBuilder& pattern(Quarvel::PATTERNINDEX index, Quarvel::ROWINDEX rows, const std::vector<CellSpec>& cells);
  // Order list of the current sequence (markers ORDER_SKIP / ORDER_STOP allowed).
  SongBuilder& orders(std::initializer_list<Quarvel::PATTERNINDEX> list);
  SongBuilder& restart(Quarvel::ORDERINDEX order);
  // Anything else, directly on the song object before build().
  SongBuilder& configure(const std::function<void(Quarvel::CSoundFile&)>& f);

  // The song, cleaned up like a loaded file. Without orders(), the list is the patterns 0..n-1.
  std::unique_ptr<Quarvel::CSoundFile> build();

  Quarvel::CSoundFile& song() { return *song_; }

 private:
  std::unique_ptr<Quarvel::CSoundFile> song_;
  bool ordersSet_ = false;
};

// Collects the song's log messages (install with song.SetCustomLog(&log)).
class RecordingLog : public Quarvel::ILog {
 public:
  struct Message {
    Quarvel::LogLevel level;
    std::string text;  // UTF-8
  };
  void AddToLog(Quarvel::LogLevel level, const std::wstring& text) const override;
  const std::vector<Message>& messages() const { return messages_; }
  // Texts only, in order.
  std::vector<std::string> texts() const;
  void clear() { messages_.clear(); }

 private:
  mutable std::vector<Message> messages_;
};

// Puts a song (back) at its start, where the load clean-up leaves it, at the given output rate:
// the next tick begins row 0 of order 0.
void start_song(Quarvel::CSoundFile& song, uint32_t sampleRate = 44100);

// Generated frame values of a sample description (what sample() stores), for expectations in tests.
std::vector<int> sample_values(const SampleSpec& desc);

}  // namespace quarvel_test
