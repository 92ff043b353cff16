/*
 * Turns short test descriptions into a playable in-memory song and sets its playback position back
 * to the start. Each builder call writes straight into the one song object the builder owns, so
 * calls take effect in chain order and a later one can overwrite an earlier one. build() fills in
 * a missing order list, runs the load clean-up and hands the song over, which leaves the builder
 * empty and unusable. Waveforms are generated by one free function that both the builder and the
 * tests call, so expected values come from the same arithmetic as the stored ones.
 */
#include "common/engine_access.hpp"
#include "common/song_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "support/TextConversion.h"

namespace quarvel_test {

using namespace Quarvel;

void RecordingLog::AddToLog(LogLevel level, const std::wstring& text) const {
  messages_.push_back({level, ToUTF8(text)});
}

std::vector<std::string> RecordingLog::texts() const {
  std::vector<std::string> t;
  for (const auto& m : messages_) t.push_back(m.text);
  return t;
}

// Explicit values win over the wave and are cut or zero-padded to length times channels: 3 values
// for a stereo sample of length 2 become 4, the last being 0. They are returned unclamped.
std::vector<int> sample_values(const SampleSpec& desc) {
  const uint32_t channels = desc.stereo ? 2 : 1;
  const size_t count = static_cast<size_t>(desc.length) * channels;
  if (!desc.values.empty()) {
    std::vector<int> v(desc.values);
    v.resize(count, 0);
    return v;
  }
  // Full scale is the positive maximum, so a wave swings evenly around zero and never reaches -128
  // or -32768. An 8-bit amplitude of 0.5 gives 63.5, rounded to 64.
  const int fullScale = desc.is16Bit ? 32767 : 127;
  const int amp = static_cast<int>(std::lround(fullScale * std::clamp(desc.amplitude, 0.0, 1.0)));
  // A period of 0 counts as 1, which keeps the modulo and the divisions below defined.
  const uint32_t period = std::max<uint32_t>(desc.period, 1);
  std::vector<int> v(count);
  for (uint32_t f = 0; f < desc.length; f++) {
    const uint32_t phase = f % period;
    int value = 0;
    switch (desc.wave) {
      // The half is an integer division, so an odd period has the longer low part: period 5 gives
      // 2 high frames and 3 low ones.
      case Wave::Square: value = phase < period / 2 ? amp : -amp; break;
      // Dividing by period - 1 makes the last frame of a cycle reach +amp exactly. With amp 127
      // and period 5 the values are -127, -64, 0, 63, 127. The 2LL keeps the product in 64 bits
      // for long periods.
      case Wave::Saw: value = period > 1 ? -amp + static_cast<int>(2LL * amp * phase / (period - 1)) : amp; break;
      case Wave::Sine: value = static_cast<int>(std::lround(amp * std::sin(2.0 * std::numbers::pi * phase / period))); break;
      case Wave::Constant: value = amp; break;
      // Ignores the amplitude; in 8 bits frame 127 gives 127 and frame 128 gives -128.
      case Wave::Ramp: value = desc.is16Bit ? static_cast<int16_t>(f) : static_cast<int8_t>(f); break;
      case Wave::Silence: value = 0; break;
    }
    for (uint32_t c = 0; c < channels; c++) v[static_cast<size_t>(f) * channels + c] = value;
  }
  return v;
}

SongBuilder::SongBuilder(ModuleType type, CHANNELINDEX channels) : song_(std::make_unique<CSoundFile>()) {
  song_->ResetForFormat(type);
  song_->m_NumChannels = std::min<CHANNELINDEX>(channels, MAX_BASECHANNELS);
  if (song_->m_NumChannels == 0) throw std::invalid_argument("a song needs at least one channel");
}

SongBuilder& SongBuilder::speed(uint32_t ticksPerRow) {
  song_->m_DefaultSpeed = ticksPerRow;
  return *this;
}

SongBuilder& SongBuilder::tempo(uint32_t bpm) { return tempo(TempoValue(bpm)); }

SongBuilder& SongBuilder::tempo(TempoValue value) {
  song_->m_DefaultTempo = value;
  return *this;
}

SongBuilder& SongBuilder::globalVolume(uint32_t volume) {
  song_->m_DefaultGlobalVolume = volume;
  return *this;
}

SongBuilder& SongBuilder::flag(SongFlags flags, bool on) {
  song_->m_SongFlagSet.set(flags, on);
  return *this;
}

SongBuilder& SongBuilder::behaviour(size_t switchNumber, bool on) {
  song_->m_PlaybackBehaviour.set(switchNumber, on);
  return *this;
}

SongBuilder& SongBuilder::channel(CHANNELINDEX channel, uint16_t pan, uint16_t volume) {
  if (channel >= MAX_BASECHANNELS) throw std::out_of_range("channel");
  song_->m_ChannelSettings[channel].pan = pan;
  song_->m_ChannelSettings[channel].volume = volume;
  return *this;
}

// Index 0 is refused, so samples count from 1. Flags are cleared after Initialize() so that only
// those from the description remain.
SongBuilder& SongBuilder::sample(SAMPLEINDEX index, const SampleSpec& desc) {
  if (index == 0 || index >= MAX_SAMPLES) throw std::out_of_range("sample index");
  SongSample& s = song_->GetSample(index);
  s.Initialize(song_->GetType());
  s.flags.reset();
  s.flags.set(SampleFlags::Is16Bit, desc.is16Bit);
  s.flags.set(SampleFlags::Stereo, desc.stereo);
  s.flags.set(SampleFlags::Loop, desc.loop);
  s.flags.set(SampleFlags::PingPongLoop, desc.pingPong);
  s.flags.set(SampleFlags::SustainLoop, desc.sustainLoop);
  s.flags.set(SampleFlags::PingPongSustain, desc.sustainPingPong);
  s.length = desc.length;
  s.loopStart = desc.loopStart;
  s.loopEnd = desc.loopEnd;
  s.sustainStart = desc.sustainStart;
  s.sustainEnd = desc.sustainEnd;
  s.c5Speed = desc.c5Speed;
  s.volume = desc.volume;
  s.globalVolume = desc.globalVolume;
  if (desc.pan >= 0) {
    s.pan = static_cast<uint16_t>(desc.pan);
    s.flags.set(SampleFlags::Panning);
  }
  s.finetune = desc.finetune;
  s.transpose = desc.transpose;
  if (desc.length > 0) {
    // AllocateData() takes no arguments, so the length and the format flags must already be set on
    // the sample.
    if (s.AllocateData() == 0) throw std::runtime_error("sample allocation failed");
    const std::vector<int> values = sample_values(desc);
    for (size_t i = 0; i < values.size(); i++) {
      if (desc.is16Bit) s.Data16()[i] = static_cast<int16_t>(std::clamp(values[i], -32768, 32767));
      else s.Data8()[i] = static_cast<int8_t>(std::clamp(values[i], -128, 127));
    }
  }
  song_->SetSampleName(index, desc.name);
  // Keeps the highest index used, so samples may be added in any order and with gaps.
  song_->m_NumSamples = std::max(song_->m_NumSamples, index);
  return *this;
}

SongBuilder& SongBuilder::instrument(INSTRUMENTINDEX index, SAMPLEINDEX sample,
                                     const std::function<void(SongInstrument&)>& configure) {
  SongInstrument* ins = song_->AllocateInstrument(index, sample);
  if (ins == nullptr) throw std::out_of_range("instrument index");
  // Runs after the default mapping is made, so the callback can override it.
  if (configure) configure(*ins);
  song_->m_NumInstruments = std::max(song_->m_NumInstruments, index);
  return *this;
}

SongBuilder& SongBuilder::pattern(PATTERNINDEX index, ROWINDEX rows, std::initializer_list<CellSpec> cells) {
  return pattern(index, rows, std::vector<CellSpec>(cells));
}

SongBuilder& SongBuilder::pattern(PATTERNINDEX index, ROWINDEX rows, const std::vector<CellSpec>& cells) {
  if (!quarvel_test::patterns(*song_).Insert(index, rows)) throw std::invalid_argument("pattern cannot be created");
  Pattern& pat = quarvel_test::patterns(*song_)[index];
  for (const CellSpec& c : cells) {
    // Checked cell by cell: when one throws, the pattern and the cells before it stay in the song.
    // If two cells share a position, the later one wins.
    if (c.row >= rows || c.channel >= song_->GetNumChannels()) throw std::out_of_range("cell outside the pattern");
    PatternCell& cell = pat.GetCell(c.row, c.channel);
    cell.note = c.note;
    cell.instrument = c.instr;
    cell.volumeCommand = c.volcmd;
    cell.volumeParam = c.vol;
    cell.command = c.effect;
    cell.param = c.param;
  }
  return *this;
}

SongBuilder& SongBuilder::orders(std::initializer_list<PATTERNINDEX> list) {
  ModSequence& order = song_->Order();
  order.clear();
  for (PATTERNINDEX p : list) order.push_back(p);
  // Set even for an empty list, so orders({}) stops build() from generating one.
  ordersSet_ = true;
  return *this;
}

SongBuilder& SongBuilder::restart(ORDERINDEX order) {
  song_->m_RestartOrder = order;
  return *this;
}

SongBuilder& SongBuilder::configure(const std::function<void(CSoundFile&)>& f) {
  f(*song_);
  return *this;
}

std::unique_ptr<CSoundFile> SongBuilder::build() {
  if (!song_) throw std::logic_error("build() called twice");
  if (!ordersSet_) {
    ModSequence& order = song_->Order();
    order.clear();
    for (PATTERNINDEX p = 0; p < quarvel_test::patterns(*song_).Size(); p++) {
      // Skips unused slots: with only patterns 0 and 2 inserted, the list is 0, 2.
      if (quarvel_test::patterns(*song_).IsValidPat(p)) order.push_back(p);
    }
  }
  song_->FinishLoading();
  return std::move(song_);
}

void start_song(CSoundFile& song, uint32_t sampleRate) {
  MixerSettings settings = song.m_MixerSettings;
  settings.sampleRate = sampleRate;
  song.ApplyMixerSettings(settings);
  PlaybackState& ps = quarvel_test::playback(song);
  ps.speed = song.m_DefaultSpeed;
  ps.tempo = song.m_DefaultTempo;
  ps.globalVolume = static_cast<int32_t>(song.m_DefaultGlobalVolume);
  ps.order = ps.nextOrder = 0;
  ps.row = ps.nextRow = 0;
  // A tick count equal to the speed marks the current row as used up, so the next tick starts a
  // row. It has to follow the speed assignment above.
  ps.tick = ps.speed;
  ps.framesLeftInTick = 0;
  ps.framesRendered = 0;
  song.m_SongFlagSet.reset(SongFlags::FadingOut | SongFlags::EndReached);
  song.m_VisitedRows.Initialize(song, true);
}

}  // namespace quarvel_test
