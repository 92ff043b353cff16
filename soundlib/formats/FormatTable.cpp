#include "soundlib/formats/FormatTable.h"

#include <algorithm>
#include <cctype>

namespace Quarvel {

namespace FormatLimitsTable {

// Fields in declaration order; the feature bits follow the two stored bytes from bit 0 upward.
const FormatLimits qvlm = {
    ModuleType::QVLM, "qvlm", 1, 120, 4000, 4000, 50, 1, 127, 320000, 5120000, 1, 255, 1, 1024,
    25, 25, 12, 25, 12, 3999, 255, MixLevels_Legacy3, 0x801d, 200, 240,
    // 0xff, 0x3f
    true, true, true, true, true, true, true, true, true, true, true, true, true, true,
    " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z\\:#?????", " vpcdabuhlrgfe?o"};

const FormatLimits mod = {
    ModuleType::MOD, "mod", 37, 108, 128, 128, 1, 4, 99, 320000, 2550000, 1, 31, 64, 64,
    20, 22, 0, 0, 0, 31, 0, MixLevels_Compatible, 0x210000, 0, 0,
    // 0x80, 0x00
    false, false, false, false, false, false, false, true, false, false, false, false, false, false,
    " 0123456789ABCD?FF?E????????????????????", " ???????????????"};

const FormatLimits xm = {
    ModuleType::XM, "xm", 13, 108, 256, 255, 1, 1, 127, 320000, 5120000, 1, 31, 1, 1024,
    20, 22, 0, 22, 0, 3999, 255, MixLevels_CompatibleFt2, 0x8011, 200, 12,
    // 0x92, 0x0d
    false, true, false, false, true, false, false, true, true, false, true, true, false, false,
    " 0123456789ABCDRFFTE???GHK?YXPLZ\\?#?????", " vpcdabuhlrgfe??"};

const FormatLimits s3m = {
    ModuleType::S3M, "s3m", 13, 108, 100, 255, 1, 1, 32, 330000, 2550000, 1, 255, 64, 64,
    27, 27, 12, 0, 0, 99, 0, MixLevels_Compatible, 0x10002, 0, 0,
    // 0x61, 0x00
    true, false, false, false, false, true, true, false, false, false, false, false, false, false,
    " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z????????", " vp?????????????"};

const FormatLimits it = {
    ModuleType::IT, "it", 1, 120, 240, 256, 1, 1, 127, 320000, 5120000, 1, 255, 1, 1024,
    25, 25, 12, 25, 12, 3999, 255, MixLevels_Compatible, 0x801d, 200, 25,
    // 0x77, 0x0d
    true, true, true, false, true, true, true, false, true, false, true, true, false, false,
    " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z\\?#?????", " vpcdab?h??gfe??"};

}  // namespace FormatLimitsTable

bool FormatLimits::HasNote(uint32_t note) const {
  if (note >= lowestNote && note <= highestNote) return true;
  if (IsPcNote(note)) return supportsPlugins;
  switch (note) {
    case NOTE_NOTECUT: return hasNoteCut;
    case NOTE_KEYOFF: return hasNoteOff;
    case NOTE_FADE: return hasNoteFade;
    default: return note == NOTE_NONE;
  }
}

const FormatLimits& GetFormatLimits(ModuleType editingFormat) {
  switch (editingFormat) {
    case ModuleType::S3M: return FormatLimitsTable::s3m;
    case ModuleType::XM: return FormatLimitsTable::xm;
    case ModuleType::IT: return FormatLimitsTable::it;
    case ModuleType::QVLM: return FormatLimitsTable::qvlm;
    default: return FormatLimitsTable::mod;
  }
}

const std::vector<ModuleFormatInfo>& ModuleFormatTable() {
  static const std::vector<ModuleFormatInfo> table = {
      {ModuleType::MOD, "ProTracker", "mod"},
      {ModuleType::S3M, "ScreamTracker 3", "s3m"},
      {ModuleType::XM, "FastTracker II", "xm"},
      {ModuleType::IT, "Impulse Tracker", "it"},
      {ModuleType::QVLM, "Quarvel", "qvlm"},
      {ModuleType::STM, "ScreamTracker 2", "stm"},
      {ModuleType::MOD, "NoiseTracker", "nst"},
      {ModuleType::MOD, "Soundtracker", "m15"},
      {ModuleType::MOD, "Soundtracker", "stk"},
      {ModuleType::MOD, "SoundTracker 2.6", "st26"},
      {ModuleType::MOD, "Ice Tracker", "ice"},
      {ModuleType::MOD, "Mod's Grave", "wow"},
      {ModuleType::ULT, "UltraTracker", "ult"},
      {ModuleType::Composer669, "Composer 669 / UNIS 669", "669"},
      {ModuleType::MTM, "MultiTracker", "mtm"},
      {ModuleType::MED, "OctaMed", "med"},
      {ModuleType::FAR, "Farandole Composer", "far"},
      {ModuleType::MDL, "DigiTracker", "mdl"},
      {ModuleType::AMS, "Extreme's Tracker", "ams"},
      {ModuleType::AMS_VELVET, "Velvet Studio", "ams"},
      {ModuleType::DSM, "DSIK Format", "dsm"},
      {ModuleType::AMF_DSMI, "DSMI", "amf"},
      {ModuleType::AMF_ASYLUM, "ASYLUM", "amf"},
      {ModuleType::OKT, "Oktalyzer", "okt"},
      {ModuleType::DMF, "X-Tracker", "dmf"},
      {ModuleType::PTM, "PolyTracker", "ptm"},
      {ModuleType::PSM, "Epic Megagames MASI", "psm"},
      {ModuleType::MT2, "MadTracker 2", "mt2"},
      {ModuleType::DBM, "DigiBooster Pro", "dbm"},
      {ModuleType::DIGI, "DigiBooster", "digi"},
      {ModuleType::IMF, "Imago Orpheus", "imf"},
      {ModuleType::J2B, "Galaxy Sound System", "j2b"},
      {ModuleType::PLM, "Disorder Tracker 2", "plm"},
  };
  return table;
}

const std::vector<ContainerFormatInfo>& ContainerFormatTable() {
  static const std::vector<ContainerFormatInfo> table = {
      {ContainerType::GDM, "General Digital Music", "gdm"},
      {ContainerType::UMX, "Unreal Music", "umx"},
      {ContainerType::MO3, "Un4seen MO3", "mo3"},
      {ContainerType::XPK, "XPK packed", "xpk"},
      {ContainerType::PP20, "PowerPack PP20", "ppm"},
      {ContainerType::MMCMP, "Music Module Compressor", "mmcmp"},
  };
  return table;
}

std::string ModuleTypeExtension(ModuleType type) {
  for (const auto& row : ModuleFormatTable()) {
    if (!!(row.type & type)) return row.extension;
  }
  return {};
}

std::string ModuleTypeLongName(ModuleType type) {
  std::vector<std::string> names;
  for (const auto& row : ModuleFormatTable()) {
    if (!!(row.type & type) && std::find(names.begin(), names.end(), row.longName) == names.end())
      names.emplace_back(row.longName);
  }
  std::string result;
  for (const auto& n : names) {
    if (!result.empty()) result += " / ";
    result += n;
  }
  return result;
}

std::string ContainerTypeExtension(ContainerType type) {
  for (const auto& row : ContainerFormatTable()) {
    if (row.type == type) return row.extension;
  }
  return {};
}

std::string ContainerTypeLongName(ContainerType type) {
  std::string result;
  for (const auto& row : ContainerFormatTable()) {
    if (row.type != type) continue;
    if (!result.empty()) result += " / ";
    result += row.longName;
  }
  return result;
}

std::vector<std::string> SupportedExtensions() {
  std::vector<std::string> exts;
  const char* previous = "";
  auto add = [&](const char* ext) {
    if (std::string_view(ext) != previous) exts.emplace_back(ext);
    previous = ext;
  };
  for (const auto& row : ModuleFormatTable()) add(row.extension);
  for (const auto& row : ContainerFormatTable()) add(row.extension);
  return exts;
}

bool IsExtensionSupported(const std::string& ext) {
  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto exts = SupportedExtensions();
  return !lower.empty() && std::find(exts.begin(), exts.end(), lower) != exts.end();
}

Charset ModuleTypeEncoding(ModuleType type) {
  using enum ModuleType;
  switch (type) {
    case OKT: case DBM: case DIGI: case MOD: case MED:
      return Charset::ISO8859_1;
    case S3M: case XM: case MTM: case IT: case Composer669: case STM: case FAR: case AMF_DSMI:
    case AMF_ASYLUM: case MDL: case DMF: case PTM: case PSM: case J2B: case IMF: case ULT: case AMS:
    case AMS_VELVET: case DSM:
      return Charset::CP437;
    case MT2: case QVLM:
      return Charset::Windows1252;
    default:
      return Charset::ASCII;
  }
}

}  // namespace Quarvel
