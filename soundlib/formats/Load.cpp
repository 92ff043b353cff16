// The single load entry point: reset, packer removal, probing, common clean-up and the upgrade
// of files saved by older tracker versions.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "soundlib/formats/FormatTable.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

using Reader = bool (CSoundFile::*)(FileCursor&, LoadFlags);

// Probing order: formats with strong signatures first; the tagged MOD reader after all of them and
// the signature-less 15-sample reader last.
constexpr Reader kReaders[] = {
    &CSoundFile::LoadXM,    &CSoundFile::LoadIT,         &CSoundFile::LoadS3M,      &CSoundFile::LoadSTM,
    &CSoundFile::LoadMED,   &CSoundFile::LoadMTM,        &CSoundFile::LoadMDL,      &CSoundFile::LoadDBM,
    &CSoundFile::LoadFAR,   &CSoundFile::LoadAMS,        &CSoundFile::LoadAMS2,     &CSoundFile::LoadOKT,
    &CSoundFile::LoadPTM,   &CSoundFile::LoadULT,        &CSoundFile::LoadDMF,      &CSoundFile::LoadDSM,
    &CSoundFile::LoadUMX,   &CSoundFile::LoadAMF_Asylum, &CSoundFile::LoadAMF_DSMI, &CSoundFile::LoadPSM,
    &CSoundFile::LoadPSM16, &CSoundFile::LoadMT2,        &CSoundFile::LoadGDM,      &CSoundFile::LoadIMF,
    &CSoundFile::LoadDIGI,  &CSoundFile::LoadPLM,        &CSoundFile::LoadAM,       &CSoundFile::LoadJ2B,
    &CSoundFile::LoadMO3,   &CSoundFile::LoadMOD,        &CSoundFile::Load669,      &CSoundFile::LoadICE,
    &CSoundFile::LoadM15,
};

// What each reader's files are, for the header-only probe (a reader that already names the type
// while identifying wins over this table). None: a wrapper whose content shows only when loaded.
struct ReaderKind {
  // Reported only when the accepting reader left the song's own type at None.
  ModuleType type;
  // Reported only when no packer was removed first; a packer takes precedence as the container.
  ContainerType container;
};
// Matched to kReaders by position alone, so a reader that is added or moved there needs the same
// change here. Two readers may share a type, as LoadPSM and LoadPSM16 do.
constexpr ReaderKind kReaderKinds[] = {
    {ModuleType::XM, ContainerType::None},         {ModuleType::IT, ContainerType::None},
    {ModuleType::S3M, ContainerType::None},        {ModuleType::STM, ContainerType::None},
    {ModuleType::MED, ContainerType::None},        {ModuleType::MTM, ContainerType::None},
    {ModuleType::MDL, ContainerType::None},        {ModuleType::DBM, ContainerType::None},
    {ModuleType::FAR, ContainerType::None},        {ModuleType::AMS, ContainerType::None},
    {ModuleType::AMS_VELVET, ContainerType::None}, {ModuleType::OKT, ContainerType::None},
    {ModuleType::PTM, ContainerType::None},        {ModuleType::ULT, ContainerType::None},
    {ModuleType::DMF, ContainerType::None},        {ModuleType::DSM, ContainerType::None},
    {ModuleType::None, ContainerType::UMX},        {ModuleType::AMF_ASYLUM, ContainerType::None},
    {ModuleType::AMF_DSMI, ContainerType::None},   {ModuleType::PSM, ContainerType::None},
    {ModuleType::PSM, ContainerType::None},        {ModuleType::MT2, ContainerType::None},
    {ModuleType::None, ContainerType::GDM},        {ModuleType::IMF, ContainerType::None},
    {ModuleType::DIGI, ContainerType::None},       {ModuleType::PLM, ContainerType::None},
    {ModuleType::J2B, ContainerType::None},        {ModuleType::J2B, ContainerType::None},
    {ModuleType::None, ContainerType::MO3},        {ModuleType::MOD, ContainerType::None},
    {ModuleType::Composer669, ContainerType::None}, {ModuleType::MOD, ContainerType::None},
    {ModuleType::MOD, ContainerType::None},
};
// Catches a missing row but not two rows in the wrong order.
static_assert(std::size(kReaderKinds) == std::size(kReaders), "one kind per reader");

struct Unpacker {
  // Returns true when it has filled the vector with the unpacked file.
  bool (*decode)(std::vector<uint8_t>&, FileCursor&);
  ContainerType type;
};
constexpr Unpacker kUnpackers[] = {
    {&DecodeXpk, ContainerType::XPK},
    {&DecodePp20, ContainerType::PP20},
    {&DecodeMmcmp, ContainerType::MMCMP},
};

}  // namespace

// Returns true when a reader took the file and left a type. An invalid cursor gives an empty song
// and false. FinishLoading runs in each case, so even a failed load ends with valid tempo, speed
// and playback state.
bool CSoundFile::LoadModule(FileCursor file, LoadFlags loadFlags) {
  // An empty song of no type.
  ResetForFormat(ModuleType::None);
  // A fixed seed makes the random sequence start alike on each load.
  m_Random.Seed(1);
  m_Container = ContainerType::None;
  m_OrderLists.Initialize(1);
  std::memset(m_SampleNames, 0, sizeof(m_SampleNames));
  for (auto& sample : m_Samples) {
    sample.Initialize();
    sample.flags.reset();
  }
  for (INSTRUMENTINDEX i = 1; i < MAX_INSTRUMENTS; i++) DestroyInstrument(i);
  for (auto& settings : m_ChannelSettings) settings.Reset();

  std::vector<uint8_t> unpacked;  // outlives every cursor over it: loading ends in this call
  ContainerType unpackedFrom = ContainerType::None;

  if (!file.Valid()) {
    m_CreatedWithVersion = kEngineVersion;
  } else {
    // At most one packer layer.
    for (const Unpacker& u : kUnpackers) {
      // Each decoder works on a copy, so one that gives up leaves the position of the real cursor
      // alone.
      FileCursor probe = file;
      if (u.decode(unpacked, probe)) {
        // From here on the file is read out of the vector, which therefore must not be changed
        // again; the break also skips the clear below.
        file = FileCursor::FromMemory(unpacked.data(), unpacked.size());
        unpackedFrom = u.type;
        break;
      }
      // Removes whatever a failed decoder wrote before the next one starts.
      unpacked.clear();
    }

    // The first reader that takes the file wins.
    bool accepted = false;
    for (Reader reader : kReaders) {
      FileCursor probe = file;
      // Readers expect the start of the file, wherever the caller's cursor stood.
      probe.Rewind();
      if ((this->*reader)(probe, loadFlags)) {
        accepted = true;
        break;
      }
    }
    // A file no reader took leaves a song of no type.
    if (!accepted) {
      // A reader may have set these before it refused the file.
      m_ModuleType = ModuleType::None;
      m_Container = ContainerType::None;
    }
    // The packer is the container when no reader named one.
    if (unpackedFrom != ContainerType::None && m_Container == ContainerType::None) m_Container = unpackedFrom;
    if (m_MadeWithTracker.empty()) m_MadeWithTracker = ModuleTypeLongName(m_ModuleType);
  }

  // The type must be settled by now: it decides the pitch envelope range and whether limits and
  // upgrade steps are applied.
  FinishLoading();
  return m_ModuleType != ModuleType::None;
}

// Identifies a file without loading it, but runs the readers on this object and resets it, so a
// song held here is lost. With unpack false a packed file is offered to the readers as it is.
CSoundFile::ProbeResult CSoundFile::ProbeModule(FileCursor file, bool unpack) {
  ProbeResult result;
  ResetForFormat(ModuleType::None);
  m_Container = ContainerType::None;
  if (!file.Valid()) return result;

  std::vector<uint8_t> unpacked;
  if (unpack) {
    for (const Unpacker& u : kUnpackers) {
      FileCursor probe = file;
      if (u.decode(unpacked, probe)) {
        file = FileCursor::FromMemory(unpacked.data(), unpacked.size());
        result.container = u.type;
        break;
      }
      unpacked.clear();
    }
  }
  // Advances together with the reader loop. The break comes before the increment, so it still
  // points at the row of the reader that accepted.
  const ReaderKind* kind = kReaderKinds;
  for (Reader reader : kReaders) {
    FileCursor probe = file;
    probe.Rewind();
    // Without this reset, a type left by a reader that refused the file could be reported as that
    // of the one that accepts.
    ResetForFormat(ModuleType::None);
    if ((this->*reader)(probe, LoadFlags::HeaderOnly)) {
      result.accepted = true;
      result.type = m_ModuleType != ModuleType::None ? m_ModuleType : kind->type;
      if (result.container == ContainerType::None) result.container = kind->container;
      break;
    }
    kind++;
  }
  ResetForFormat(ModuleType::None);
  return result;
}

// Brings whatever a reader produced into the ranges the rest of the program relies on. The steps
// build on each other: counts are limited before they are used as loop bounds, defaults are
// corrected before playback starts from them, and the version upgrade comes last because it needs
// the final instrument count and type.
void CSoundFile::FinishLoading() {
  // Channels. A reader's patterns must match the final channel count.
  if (m_NumChannels > MAX_BASECHANNELS) m_NumChannels = MAX_BASECHANNELS;
  // Must follow the limit on the channel count, which it passes on to the patterns.
  m_Patterns.OnChannelCountChanged();
  for (auto& settings : m_ChannelSettings) {
    // Too high a volume is cut to the maximum, while a pan out of range goes to the centre instead
    // of to the right edge.
    if (settings.volume > 64) settings.volume = 64;
    if (settings.pan > 256) settings.pan = 128;
  }

  // Samples.
  if (m_NumSamples >= MAX_SAMPLES) m_NumSamples = MAX_SAMPLES - 1;
  // Samples count from 1, which is why the highest usable number is MAX_SAMPLES - 1.
  for (SAMPLEINDEX i = 1; i <= m_NumSamples; i++) {
    SongSample& sample = m_Samples[i];
    // Readers may fill the whole name field, so a terminator is forced into its last byte.
    m_SampleNames[i][MAX_SAMPLENAME - 1] = 0;
    if (sample.HasData()) {
      PrepareSampleForPlayback(sample, *this, false);
    } else if (!sample.flags[SampleFlags::KeepOnDisk]) {
      // Without data, length and loops must not point at frames that do not exist. Samples marked
      // KeepOnDisk are spared, since their data is absent on purpose and these values still
      // describe it.
      sample.length = 0;
      sample.loopStart = sample.loopEnd = 0;
      sample.sustainStart = sample.sustainEnd = 0;
      sample.flags.reset(SampleFlags::Loop | SampleFlags::PingPongLoop | SampleFlags::SustainLoop |
                         SampleFlags::PingPongSustain);
    }
    if (sample.globalVolume > 64) sample.globalVolume = 64;
  }

  // Instruments.
  if (m_NumInstruments >= MAX_INSTRUMENTS) m_NumInstruments = MAX_INSTRUMENTS - 1;
  // Velvet Studio pitch envelopes use the full byte; the usual maximum would cut them off.
  const uint8_t pitchMax = m_ModuleType == ModuleType::AMS_VELVET ? 255 : InstrumentEnvelope::kMaxValue;
  INSTRUMENTINDEX highest = 0;
  for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
    if (SongInstrument* ins = m_Instruments[i].get()) {
      ins->Sanitize(pitchMax);
      highest = i;
    }
  }
  // Drops empty slots at the end but keeps gaps: with 10 declared and number 7 the last one
  // present, the count becomes 7. With none present it becomes 0.
  m_NumInstruments = highest;

  // Tempo and speed, and the playback state that starts from them.
  if (m_DefaultTempo.GetRaw() < TempoValue::kFactor) m_DefaultTempo = TempoValue(125);
  // A speed of 0 would give rows without ticks. Like the tempo, it must be put right before
  // ResetPlayback and RecalculateTickLength use it.
  if (m_DefaultSpeed == 0) m_DefaultSpeed = 6;
  ResetPlayback(0, 0, PlaybackReset::SongStart);
  RecalculateTickLength();

  // Restart position.
  if (m_RestartOrder >= Order().GetLength() || Order()[m_RestartOrder] >= m_Patterns.Size()) m_RestartOrder = 0;

  // A song without type is left as it is.
  if (m_ModuleType == ModuleType::None) return;

  // Limits of the editing format; order list at least as long as it can be there.
  m_FormatLimits = &Quarvel::GetFormatLimits(BestEditingFormat());
  // Lists are only ever lengthened here, and not beyond what the editing format allows; one that
  // is already longer keeps its entries.
  const ORDERINDEX minOrders = std::min<ORDERINDEX>(m_FormatLimits->maxOrders, MIN_ORDERLIST_LENGTH);
  for (ModSequence& seq : m_OrderLists) {
    if (seq.GetLength() < minOrders) seq.resize(minOrders, ORDER_STOP);
  }

  // Files saved by older versions.
  if (m_LastSavedWithVersion != 0) UpgradeModule();
}

// ---------------------------------------------------------------- version upgrade

namespace {

// Envelope value at a tick on the 0..64 scale, interpolated between points.
uint8_t EnvelopeValueAtTick(const InstrumentEnvelope& env, int32_t tick) {
  // Works in fixed point with 65536 for the full value. With points (0, 64) and (10, 32), tick 5
  // gives 49152, which is returned as 48. An envelope without points gives 0.
  if (env.pointCount == 0) return 0;
  const uint32_t last = env.pointCount - 1;
  uint32_t i = 0;
  while (i < last && env.ticks[i] < tick) i++;
  const int32_t scale = 65536 / InstrumentEnvelope::kMaxValue;
  int32_t v;
  // On a point, or behind the last one, that point's value holds.
  if (tick >= env.ticks[i]) {
    v = env.values[i] * scale;
  } else {
    // Before the first point the line is drawn from an assumed point at tick 0 with value 0.
    const int32_t xa = i > 0 ? env.ticks[i - 1] : 0;
    const int32_t ya = i > 0 ? env.values[i - 1] * scale : 0;
    const int32_t xb = env.ticks[i];
    const int32_t yb = env.values[i] * scale;
    // Two points on the same tick would divide by zero, so the earlier value is used for them.
    v = (xb > xa && tick > xa) ? ya + (yb - ya) * (tick - xa) / (xb - xa) : ya;
  }
  v = std::clamp(v, 0, 65536);
  return static_cast<uint8_t>((v * InstrumentEnvelope::kMaxValue + 0x8000) / 65536);
}

// Pitch envelopes of older files followed the loop rules of FastTracker 2: the loop ended one tick
// later than under the rules used now.
void ConvertEnvelopeToItRules(InstrumentEnvelope& env) {
  const bool loop = env.flags[EnvelopeFlags::Loop];
  // A sustain point behind the loop end is dropped.
  if (loop && env.sustainStart > env.loopEnd) env.flags.reset(EnvelopeFlags::Sustain);
  if (!loop || env.loopEnd <= env.loopStart || env.loopEnd >= env.pointCount) return;
  // The checks above ensure that the loop end lies behind its start, so it is at least 1 and end -
  // 1 is a valid index.
  const uint32_t end = env.loopEnd;
  const int32_t t = static_cast<int32_t>(env.ticks[end]) - 1;
  // There is room for a point one tick before the loop end, so one is inserted at the index of the
  // loop end, which then need not change. Ticks 0, 10, 20 with the loop ending at point 2 become
  // 0, 10, 19, 20.
  if (t > env.ticks[end - 1]) {
    // Taken before the points move, because it is interpolated from the arrays that are about to
    // change.
    const uint8_t value = EnvelopeValueAtTick(env, t);
    // In a full envelope the last point falls off to make room.
    const uint32_t count = std::min<uint32_t>(env.pointCount + 1, MAX_ENVPOINTS);
    // Runs from the back so that each point is copied before it is overwritten.
    for (uint32_t i = count - 1; i > end; i--) {
      env.ticks[i] = env.ticks[i - 1];
      env.values[i] = env.values[i - 1];
    }
    env.ticks[end] = static_cast<uint16_t>(t);
    env.values[end] = value;
    env.pointCount = count;
  } else {
    // The previous point already lies on that tick, or not before it, so the loop simply ends
    // there.
    env.loopEnd--;
  }
}

struct SwitchVersion {
  // Both ends belong to the range and are used directly as indices into m_PlaybackBehaviour.
  uint8_t first, last;  // switch range
  uint32_t version;
};

// Product versions the upgrade compares with (one byte a component, as stored). The x.yy
// releases also stand alone: a file known only to come from "1.17" carries exactly kVersion1_17.
constexpr uint32_t kVersion1_17 = MakeVersion(0x01, 0x17, 0x00, 0x00);
constexpr uint32_t kVersion1_18 = MakeVersion(0x01, 0x18, 0x00, 0x00);
constexpr uint32_t kVersion1_19 = MakeVersion(0x01, 0x19, 0x00, 0x00);
constexpr uint32_t kVersion1_20 = MakeVersion(0x01, 0x20, 0x00, 0x00);
constexpr uint32_t kVersion1_22 = MakeVersion(0x01, 0x22, 0x00, 0x00);
constexpr uint32_t kVersion1_24 = MakeVersion(0x01, 0x24, 0x00, 0x00);
constexpr uint32_t kVersion1_25 = MakeVersion(0x01, 0x25, 0x00, 0x00);
constexpr uint32_t kVersion1_26 = MakeVersion(0x01, 0x26, 0x00, 0x00);
// The builds at which one step's treatment begins or ends (step number in the comment).
constexpr uint32_t kBaselineSwitchFrom = MakeVersion(0x01, 0x17, 0x02, 0x46);     // 1
constexpr uint32_t kNewSwingFrom = MakeVersion(0x01, 0x17, 0x02, 0x50);           // 2
// From this build on, files saved with the legacy switch on already follow several newer rules
// (pitch envelopes, vibrato sweep, the global volume limits).
constexpr uint32_t kLegacyRulesFrom = MakeVersion(0x01, 0x17, 0x03, 0x02);        // 2, 7
constexpr uint32_t kXmPortaMergeFrom = MakeVersion(0x01, 0x20, 0x01, 0x10);       // 7
constexpr uint32_t kPitchWheelDepthFrom = MakeVersion(0x01, 0x20, 0x02, 0x10);    // 3
constexpr uint32_t kMissingInstrumentFrom = MakeVersion(0x01, 0x22, 0x01, 0x04);  // 7
constexpr uint32_t kPanSwingEnvelopeFrom = MakeVersion(0x01, 0x22, 0x03, 0x12);   // 4
constexpr uint32_t kXmSpeedZeroFrom = MakeVersion(0x01, 0x22, 0x07, 0x09);        // 7
constexpr uint32_t kFt2MixLevelsFrom = MakeVersion(0x01, 0x22, 0x07, 0x19);       // 5
// The first version that is no longer treated.
constexpr uint32_t kFt2MixLevelsUntil = MakeVersion(0x01, 0x23, 0x01, 0x04);      // 5
constexpr uint32_t kXmGlobalVolumeLimitFrom = MakeVersion(0x01, 0x24, 0x02, 0x02);  // 7
constexpr uint32_t kMidiVolumeSwingFrom = MakeVersion(0x01, 0x25, 0x00, 0x07);    // 6

// The version that introduced each range of switches.
constexpr SwitchVersion kItSwitchVersions[] = {
    {8, 10, MakeVersion(0x01, 0x17, 0x03, 0x02)}, {11, 11, MakeVersion(0x01, 0x17, 0x02, 0x46)},
    {12, 17, MakeVersion(0x01, 0x17, 0x02, 0x49)}, {18, 19, MakeVersion(0x01, 0x17, 0x02, 0x51)},
    {20, 20, MakeVersion(0x01, 0x17, 0x02, 0x52)}, {21, 27, MakeVersion(0x01, 0x17, 0x03, 0x02)},
    {28, 29, MakeVersion(0x01, 0x18, 0x00, 0x00)}, {30, 30, MakeVersion(0x01, 0x18, 0x00, 0x01)},
    {31, 31, MakeVersion(0x01, 0x18, 0x01, 0x00)}, {32, 32, MakeVersion(0x01, 0x19, 0x00, 0x01)},
    {33, 33, MakeVersion(0x01, 0x19, 0x00, 0x21)}, {34, 34, MakeVersion(0x01, 0x19, 0x00, 0x30)},
    {35, 35, MakeVersion(0x01, 0x20, 0x00, 0x14)}, {36, 36, MakeVersion(0x01, 0x20, 0x00, 0x35)},
    {37, 37, MakeVersion(0x01, 0x20, 0x00, 0x53)}, {38, 38, MakeVersion(0x01, 0x20, 0x00, 0x54)},
    {39, 39, MakeVersion(0x01, 0x20, 0x00, 0x56)}, {40, 40, MakeVersion(0x01, 0x20, 0x02, 0x06)},
    {41, 41, MakeVersion(0x01, 0x21, 0x01, 0x16)}, {42, 43, MakeVersion(0x01, 0x21, 0x01, 0x25)},
    {44, 44, MakeVersion(0x01, 0x22, 0x07, 0x09)}, {45, 45, MakeVersion(0x01, 0x22, 0x07, 0x19)},
    {46, 46, MakeVersion(0x01, 0x23, 0x04, 0x03)}, {47, 48, MakeVersion(0x01, 0x24, 0x01, 0x06)},
    {49, 49, MakeVersion(0x01, 0x25, 0x00, 0x19)},
};

// Only listed numbers are touched: 11 ... 16 and 18 ... 50, for example, keep the value they were
// loaded with.
constexpr SwitchVersion kXmSwitchVersions[] = {
    {8, 10, MakeVersion(0x01, 0x17, 0x03, 0x02)}, {17, 17, MakeVersion(0x01, 0x17, 0x03, 0x02)},
    {51, 57, MakeVersion(0x01, 0x17, 0x03, 0x02)}, {58, 60, MakeVersion(0x01, 0x18, 0x00, 0x00)},
    {61, 61, MakeVersion(0x01, 0x18, 0x00, 0x01)}, {62, 62, MakeVersion(0x01, 0x18, 0x01, 0x00)},
    {63, 64, MakeVersion(0x01, 0x18, 0x02, 0x01)}, {65, 65, MakeVersion(0x01, 0x20, 0x00, 0x36)},
    {66, 66, MakeVersion(0x01, 0x20, 0x00, 0x40)}, {67, 67, MakeVersion(0x01, 0x20, 0x00, 0x62)},
    {68, 69, MakeVersion(0x01, 0x20, 0x00, 0x69)}, {70, 70, MakeVersion(0x01, 0x20, 0x00, 0x77)},
    {71, 71, MakeVersion(0x01, 0x20, 0x01, 0x11)}, {72, 72, MakeVersion(0x01, 0x20, 0x02, 0x02)},
    {73, 73, MakeVersion(0x01, 0x22, 0x03, 0x01)}, {74, 74, MakeVersion(0x01, 0x22, 0x03, 0x02)},
    {75, 76, MakeVersion(0x01, 0x22, 0x07, 0x19)},
};

// True when both directions of a slide are set and neither nibble is the 0xF of a fine slide: 0x35
// qualifies, while 0x30, 0x3F and 0xF3 do not.
constexpr bool BothNibblesInner(uint8_t p) {
  const uint8_t hi = p >> 4, lo = p & 0x0F;
  return hi >= 1 && hi <= 14 && lo >= 1 && lo <= 14;
}

}  // namespace

// Changes the loaded song so that it sounds under the present rules as it did in the version that
// saved it. The order of the steps matters: the baseline switch is settled first because later
// conditions ask for it, and OldSwing is set before the pan swing step reads it. Version tests
// that leave out an exact x.yy value do so because it can stand for any build of that release.
void CSoundFile::UpgradeModule() {
  using PB = PlaybackBehaviour;
  const uint32_t v = m_LastSavedWithVersion;
  const bool itLike = IsType(ItLikeTypes);
  const bool isXM = m_ModuleType == ModuleType::XM;
  const bool isS3M = m_ModuleType == ModuleType::S3M;
  // Reads the switch anew on each call, so the steps below see it already cleared for files too
  // old to have written it.
  auto legacy = [this] { return m_PlaybackBehaviour[PB::UpgradeBaseline]; };

  // The baseline switch only from the version that wrote it.
  if (v < kBaselineSwitchFrom && v != kVersion1_17) m_PlaybackBehaviour.reset(PB::UpgradeBaseline);

  // Before 1.20: swing and pitch-pan scales, pitch envelopes, auto-vibrato sweep, macro letters.
  if (v < kVersion1_20) {
    bool oldSwing = false;
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      SongInstrument* ins = m_Instruments[i].get();
      if (ins == nullptr) continue;
      // From a scale of 64 to percent: 32 becomes 50, and anything above 64 is held at 100.
      ins->volumeSwing = static_cast<uint8_t>(std::min<uint32_t>(ins->volumeSwing * 100u / 64u, 100u));
      if (!(itLike && legacy() && v >= kVersion1_18)) {
        const int x = ins->pitchPanSeparation;
        // Halves and rounds away from zero, so small settings survive: 5 becomes 3, -5 becomes -3
        // and -1 stays -1.
        ins->pitchPanSeparation = static_cast<int8_t>(x >= 0 ? (x + 1) / 2 : (x - 1) / 2);
      }
      if (!(itLike && legacy() && v >= kLegacyRulesFrom)) ConvertEnvelopeToItRules(ins->pitchEnvelope);
      if (v >= kVersion1_17 && v < kNewSwingFrom && ins->mixPlugin != 0 && ins->IsRoutedToMidi())
        m_PlaybackBehaviour.set(PB::ReservedSwitch2);
      if (v < kNewSwingFrom && (ins->panSwing || ins->volumeSwing || ins->cutoffSwing || ins->resonanceSwing))
        oldSwing = true;
    }
    if (oldSwing) m_PlaybackBehaviour.set(PB::OldSwing);
    if (itLike && (v < kLegacyRulesFrom || !legacy())) {
      for (SAMPLEINDEX s = 1; s <= m_NumSamples; s++) {
        SongSample& smp = m_Samples[s];
        // Changed only where depth or rate shows that a vibrato is in use; a sample without one
        // keeps its 0.
        if (smp.vibratoSweep == 0 && (smp.vibratoDepth != 0 || smp.vibratoRate != 0)) smp.vibratoSweep = 255;
      }
    }
    m_Macros.ConvertOldMacroLetters();
  }

  // The pitch wheel depth of MIDI instruments.
  if (v < kPitchWheelDepthFrom && v != kVersion1_20 && (itLike || isXM)) {
    // The switch is set only if an instrument was really changed, so songs without MIDI
    // instruments keep theirs as loaded.
    bool any = false;
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      SongInstrument* ins = m_Instruments[i].get();
      if (ins != nullptr && ins->midiChannel != 0) {
        ins->pitchWheelDepth = 13;
        any = true;
      }
    }
    if (any) m_PlaybackBehaviour.set(PB::PluginPitchBendSwitch);
  }

  // Pan swing beside a pan envelope.
  if (v < kPanSwingEnvelopeFrom && v != kVersion1_22 && itLike &&
      (m_PlaybackBehaviour[PB::UpgradeBaseline] || m_PlaybackBehaviour[PB::OldSwing])) {
    // The old rules may have been recognised only by the swing step above, which is why OldSwing
    // counts here as well as the baseline.
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      SongInstrument* ins = m_Instruments[i].get();
      if (ins != nullptr && ins->panSwing != 0 && ins->panEnvelope.IsEnabled()) ins->panSwing = 0;
    }
  }

  // The FT2 mix levels of XM files from those versions.
  if (isXM && v >= kFt2MixLevelsFrom && v < kFt2MixLevelsUntil && m_MixLevels == MixLevels_Compatible)
    m_MixLevels = MixLevels_CompatibleFt2;

  // Volume swing of MIDI-only instruments.
  if (v < kMidiVolumeSwingFrom && v != kVersion1_25) {
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      SongInstrument* ins = m_Instruments[i].get();
      if (ins == nullptr || ins->volumeSwing == 0 || ins->midiChannel == 0) continue;
      // A single key that maps to a sample is enough to keep the swing, as the instrument then
      // also plays through the mixer.
      const bool noSamples = std::all_of(ins->sampleMap.begin(), ins->sampleMap.end(), [](uint16_t s) { return s == 0; });
      if (noSamples) ins->volumeSwing = 0;
    }
  }

  // Pattern cells.
  for (Pattern& pat : m_Patterns) {
    if (!pat.IsValid()) continue;
    for (ROWINDEX r = 0; r < pat.GetNumRows(); r++) {
      PatternCell* row = pat.GetRow(r);
      for (CHANNELINDEX c = 0; c < pat.GetNumChannels(); c++) {
        PatternCell& m = row[c];
        // These cells are passed over whole, so none of the steps below alters them.
        if (m.IsPcNote()) continue;

        if (isS3M && v < kVersion1_19 && m.command == EffectCommand::GlobalVolume && m.param > 64) m.param = 64;

        if (itLike) {
          // Files older than this build are treated in any case; later ones, up to 1.20, only
          // without the baseline switch. The next group of conditions follows the same pattern
          // with other limits.
          if (v < kLegacyRulesFrom || (!legacy() && v < kVersion1_20)) {
            if (m.command == EffectCommand::GlobalVolume && m.param > 128) m.param = 128;
            // A cut after 0 ticks becomes a note cut in the note column, replacing any note there,
            // while a delay of 0 ticks is simply removed.
            if (m.command == EffectCommand::S3mExtended && m.param == 0xC0) {
              m.note = NOTE_NOTECUT;
              m.command = EffectCommand::None;
              m.param = 0;
            } else if (m.command == EffectCommand::S3mExtended && m.param == 0xD0) {
              m.command = EffectCommand::None;
              m.param = 0;
            }
          }
          // Two groups because their limits differ: for files with the baseline switch, treatment
          // of the first group ends at 1.18, while the second is treated up to 1.20 with or
          // without it.
          const bool groupA = m.command == EffectCommand::VolumeSlide || m.command == EffectCommand::VibratoVolSlide ||
                              m.command == EffectCommand::TonePortaVolSlide || m.command == EffectCommand::PanningSlide;
          const bool groupB =
              m.command == EffectCommand::GlobalVolumeSlide || m.command == EffectCommand::ChannelVolumeSlide;
          // With both directions set only the low nibble is kept, so 0x35 becomes 0x05, a slide
          // down. Fine slides such as 0x3F stay as they are.
          if (((groupA && (v < kVersion1_18 || (!legacy() && v < kVersion1_20))) || (groupB && v < kVersion1_20)) &&
              BothNibblesInner(m.param))
            m.param &= 0x0F;
          if (v < kMissingInstrumentFrom && v != kVersion1_22 && !legacy() && m_NumInstruments != 0 &&
              m.instrument > m_NumInstruments) {
            // Volume 0 silences a cell whose instrument number is beyond the last one, replacing
            // any other volume command there. Songs that use samples only are not affected.
            m.volumeCommand = VolumeCommand::Volume;
            m.volumeParam = 0;
          }
        }

        if (isXM) {
          // Within this span of versions a global volume above 64 is dropped, not cut to 64 as for
          // S3M.
          if (((v >= kLegacyRulesFrom && legacy()) || v >= kVersion1_20) && v < kXmGlobalVolumeLimitFrom &&
              m.command == EffectCommand::GlobalVolume && m.param > 64) {
            m.command = EffectCommand::None;
            m.param = 0;
          }
          // Beside a portamento in the volume column, the sample offset is what gives way.
          if ((v < kVersion1_19 || (!legacy() && v < kVersion1_20)) && m.command == EffectCommand::Offset &&
              m.volumeCommand == VolumeCommand::TonePortamento) {
            m.command = EffectCommand::None;
            m.param = 0;
          }
          if (v < kXmPortaMergeFrom && m.volumeCommand == VolumeCommand::TonePortamento &&
              m.command == EffectCommand::TonePortamento && (m.volumeParam != 0 || legacy()) && m.param != 0) {
            // Adds both portamentos into the effect column and frees the volume column: 3 beside
            // 0x20 gives 48 + 32 = 80. Larger sums stop at 255.
            m.param = static_cast<uint8_t>(std::min(m.volumeParam * 16 + m.param, 255));
            m.volumeCommand = VolumeCommand::None;
            m.volumeParam = 0;
          }
          // The parameter is already 0, so removing the command leaves an empty effect.
          if (v < kXmSpeedZeroFrom && m.command == EffectCommand::Speed && m.param == 0)
            m.command = EffectCommand::None;
        }

        if (v < kVersion1_20) {
          // Only the last fine pattern delay and the last pattern delay of a row count.
          const bool isFineDelay =
              (m.command == EffectCommand::S3mExtended && (m.param & 0xF0) == 0x60) ||
              (m.command == EffectCommand::ExtraFinePortamento && (m.param & 0xF0) == 0x60 &&
               !(legacy() && isXM && v >= kVersion1_18));
          const bool isRowDelay = m.command == EffectCommand::S3mExtended && (m.param & 0xF0) == 0xE0;
          // Columns are visited from left to right and each delay removes those of its own kind
          // before it, so the rightmost of each kind is left at the end of the row.
          for (CHANNELINDEX e = 0; e < c && (isFineDelay || isRowDelay); e++) {
            PatternCell& earlier = row[e];
            const bool earlierFine = (earlier.command == EffectCommand::S3mExtended ||
                                      earlier.command == EffectCommand::ExtraFinePortamento) &&
                                     (earlier.param & 0xF0) == 0x60;
            const bool earlierRow = earlier.command == EffectCommand::S3mExtended && (earlier.param & 0xF0) == 0xE0;
            if ((isFineDelay && earlierFine) || (isRowDelay && earlierRow)) {
              earlier.command = EffectCommand::None;
              earlier.param = 0;
            }
          }
        }

        // An offset in the volume column moves to a free effect column, in units eight times
        // finer: 5 becomes 40. A command removed by a step above counts as free.
        if (m_ModuleType != ModuleType::QVLM && m.volumeCommand == VolumeCommand::Offset &&
            m.command == EffectCommand::None) {
          m.command = EffectCommand::Offset;
          m.param = static_cast<uint8_t>(m.volumeParam * 8);
          m.volumeCommand = VolumeCommand::None;
          m.volumeParam = 0;
        }
      }
    }
  }

  // Switches by the version that introduced them.
  if (v < kVersion1_26) {
    if (itLike && legacy()) {
      for (const SwitchVersion& sv : kItSwitchVersions) {
        // The mask keeps only the x.yy part, so a file saying just 1.17 gets the switches of all
        // listed 1.17 builds, although its number is lower than theirs.
        const bool on = v >= sv.version || v == (sv.version & 0xFFFF0000);
        // Sets as well as clears, so the version overrides whatever the switch held before.
        for (size_t n = sv.first; n <= sv.last; n++) m_PlaybackBehaviour.set(n, on);
      }
      // Off for all of these files, whatever the version.
      m_PlaybackBehaviour.reset(PB::ItInstrumentWithNoteOff);
    } else if (isXM && legacy()) {
      for (const SwitchVersion& sv : kXmSwitchVersions) {
        // Here a bare x.yy has no special standing: a file saying just 1.17 does not get the
        // switches of build 1.17.03.02.
        for (size_t n = sv.first; n <= sv.last; n++) m_PlaybackBehaviour.set(n, v >= sv.version);
      }
    } else if (isS3M) {
      // These only switch off and add up: a file from 1.19 keeps the first as loaded and loses the
      // other two.
      if (v < kVersion1_18) m_PlaybackBehaviour.reset(PB::St3NoMutedChannels);
      if (v < kVersion1_20) m_PlaybackBehaviour.reset(PB::St3EffectMemory);
      if (v < kVersion1_22) m_PlaybackBehaviour.reset(PB::St3PortaSampleChange);
    }
  }

  // Tempo clamp and frequencies in linear mode.
  if (v < kVersion1_17) m_PlaybackBehaviour.set(PB::TempoClamp);
  // Before 1.24 the switch is off for every type. From 1.24 up to 1.26 it is forced on for IT-like
  // types, while other types keep what was loaded.
  if (v < kVersion1_24) m_PlaybackBehaviour.reset(PB::FrequencyInLinearMode);
  else if (v < kVersion1_26 && itLike) m_PlaybackBehaviour.set(PB::FrequencyInLinearMode);
}

}  // namespace Quarvel
