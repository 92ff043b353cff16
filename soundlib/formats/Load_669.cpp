// Composer 669 and UNIS 669 modules: eight channels, a speed and a break row per pattern, and
// effects that keep acting on the following rows.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Checks the marker, counts and table ranges before the song is touched, then fills it in file
// order: header tables, sample headers, patterns, sample data. No offsets are stored, so one file
// cursor has to pass over each section in turn, even where the load flags discard its content.
// ConvertEffect translates a single effect byte, while Load669 tracks per channel whether that
// effect goes on into later rows.
constexpr uint32_t kHeaderSize = 497;
constexpr uint32_t kSampleHeaderSize = 25;
constexpr CHANNELINDEX kChannels = 8;
constexpr ROWINDEX kRows = 64;
constexpr uint32_t kMaxSampleLength = 0x3FFFFFF;

struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// The high nibble picks the effect and the low nibble is its value: 0x42 becomes an arpeggio of
// 0x22, since multiplying by 17 copies the nibble into both halves.
Effect ConvertEffect(uint8_t b) {
  const uint8_t x = b & 0x0F;
  switch (b >> 4) {
    case 0: return {EffectCommand::PortamentoUp, x};
    case 1: return {EffectCommand::PortamentoDown, x};
    case 2: return {EffectCommand::TonePortamento, x};
    case 3:  // frequency adjust
      // 0x35 gives parameter 0xF5. 0x30 is an effect of its own, which is why the caller exempts
      // it from the zero-value rule.
      return x ? Effect{EffectCommand::PortamentoUp, static_cast<uint8_t>(0xF0 + x)}
               : Effect{EffectCommand::TonePortamento, 0xFF};
    case 4: return {EffectCommand::Arpeggio, static_cast<uint8_t>(x * 17)};
    case 5: return {EffectCommand::Speed, x};
    case 6:
      if (x == 0) return {EffectCommand::PanningSlide, 0x8F};
      if (x == 1) return {EffectCommand::PanningSlide, 0xF8};
      return {};
    case 7: return {EffectCommand::Retrigger, x};
    default: return {};
  }
}

}  // namespace

bool CSoundFile::Load669(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  const bool composer = std::memcmp(h.data(), "if", 2) == 0;
  if (!composer && std::memcmp(h.data(), "JN", 2) != 0) return false;
  const uint8_t numSamples = h[110], numPatterns = h[111], restart = h[112];
  if (numSamples > 64 || restart >= 128 || numPatterns > 128) return false;
  // Three 128-byte tables end the header: orders at 113, speeds at 241 and break rows at 369,
  // which closes it at 497.
  for (uint32_t i = 0; i < 128; i++) {
    if (h[369 + i] > 64) return false;
  }
  if (!file.HasBytes(kSampleHeaderSize * numSamples)) return false;
  // A sample longer than the format allows means the file is not one of these.
  for (uint32_t smp = 0; smp < numSamples; smp++) {
    // Peeks at the length field by offset; the cursor itself has to stay behind the header, where
    // the sample loop below starts reading.
    FileCursor header = file.SubCursorAt(kHeaderSize + smp * kSampleHeaderSize + 13, 4);
    if (header.ReadU32LE() > kMaxSampleLength) return false;
  }
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::Composer669);
  m_MadeWithTracker = composer ? "Composer 669" : "UNIS 669";
  m_NumChannels = kChannels;
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    m_ChannelSettings[ch].pan = (ch & 1) ? 208 : 48;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  m_DefaultSpeed = 4;
  m_DefaultTempo = TempoValue(78);
  m_SongFlagSet = SongFlags::LinearSlides;
  m_MinPeriod = 112;
  m_MaxPeriod = 13696;

  m_SongName = FieldText(&h[2], 36);
  {
    FileCursor message = FileCursor::FromMemory(&h[2], 108);
    ReadFixedLineMessage(message, 108, 36, 0);
  }

  SetOrderEntries(Order(), &h[113], 128);
  m_RestartOrder = restart;
  // Restarting needs an entry that names a stored pattern; otherwise the song restarts from the
  // top.
  if (Order()[restart] >= numPatterns) m_RestartOrder = 0;

  m_NumSamples = numSamples;
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    uint8_t sh[kSampleHeaderSize];
    file.ReadInto(sh, kSampleHeaderSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::Composer669);
    CopyFieldText(m_SampleNames[smp], FieldText(sh, 13));
    sample.length = PeekU32LE(sh + 13);
    const uint32_t loopStart = PeekU32LE(sh + 17), loopEnd = PeekU32LE(sh + 21);
    // Files mark "no loop" with a loop end beyond the sample.
    if (loopEnd <= sample.length && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = loopEnd;
      sample.flags.set(SampleFlags::Loop);
    }
  }

  const uint32_t patternBytes = kRows * kChannels * 3;
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    // Taken before the skip test, so an unwanted pattern still moves the cursor on by its 1536
    // bytes.
    FileCursor data = file.TakeSubCursor(patternBytes);
    if (!WantPatterns(loadFlags) || !m_Patterns.Insert(pat, kRows)) continue;
    Pattern &pattern = m_Patterns[pat];
    // Declared per pattern, so a running effect ends at the pattern's last row.
    std::array<Effect, kChannels> running{};
    for (ROWINDEX row = 0; row < kRows; row++) {
      for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
        // These values spell an empty cell: no note, no volume, no new effect.
        uint8_t b[3] = {0xFF, 0x00, 0xFF};
        data.ReadInto(b, 3);
        PatternCell &cell = pattern.GetCell(row, ch);
        if (b[0] < 0xFE) {
          cell.note = static_cast<NoteValue>((b[0] >> 2) + 37);
          // The six-bit sample index straddles two bytes: 0x31, 0x2F gives note 12 + 37 = 49 and
          // instrument (1 << 4 | 2) + 1 = 19.
          cell.instrument = static_cast<uint8_t>((((b[0] & 3) << 4) | (b[1] >> 4)) + 1);
          running[ch] = {};  // a new note ends a running effect
        }
        // 0xFE carries a volume without a note. The nibble is scaled with rounding, so 15 becomes
        // 64 and 7 becomes 30.
        if (b[0] != 0xFF) {
          cell.volumeCommand = VolumeCommand::Volume;
          cell.volumeParam = static_cast<uint8_t>(((b[1] & 0x0F) * 64 + 8) / 15);
        }
        Effect effect;
        if (b[2] != 0xFF) {
          const uint8_t kind = b[2] >> 4;
          if ((b[2] & 0x0F) == 0 && b[2] != 0x30) {
            // A zero value stops the running effect and does nothing itself.
            running[ch] = {};
          } else {
            effect = ConvertEffect(b[2]);
            // Kinds 3 and 5 act on their own row and also end what was running; others repeat on
            // 0xFF rows. Thus 0x12, 0xFF, 0xFF, 0x10 slides down for three rows and then stops.
            running[ch] = (kind == 3 || kind == 5) ? Effect{} : effect;
          }
        } else {
          effect = running[ch];
        }
        cell.command = effect.command;
        cell.param = effect.command == EffectCommand::None ? 0 : effect.param;
      }
    }
    // Has to follow the cell loop, which assigns every cell's command and would overwrite it.
    WriteRowEffect(pattern, 0, EffectCommand::Speed, h[241 + pat], true);
    const uint8_t breakRow = h[369 + pat];
    // Row 63 is the last one anyway, so 63 and 64 need no break.
    if (breakRow < 63) WriteRowEffect(pattern, breakRow, EffectCommand::PatternBreak, 0, true);
  }

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
      SongSample &sample = m_Samples[smp];
      // Kept because the read may shorten the sample; the next one starts after the stored length.
      // The 64-bit sum cannot wrap, and the seek stops at the file's end.
      const SmpLength stored = sample.length;
      const FileCursor::pos_type start = file.Position();
      ReadSampleLimited(SampleFormats::Mono8Unsigned, sample, file);
      file.SeekTo(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(start) + stored, file.Size())));
      // The loop was checked against the header's length, so a shortened sample needs it checked
      // again.
      if (sample.loopEnd > sample.length) SanitizeLoops(sample);
    }
  }
  return true;
}

}  // namespace Quarvel
