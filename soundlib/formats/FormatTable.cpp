/*
 * Answers questions about names, extensions and text encodings from two constant tables. Row order
 * is part of the behaviour: the extension lookup for modules returns the first matching row, and
 * the list of supported extensions drops a repeat only when it directly follows its twin. Module
 * types are matched by shared bits, container types and encodings by exact value.
 * IsExtensionSupported goes through SupportedExtensions, so a new table row is recognised without
 * further changes.
 */
#include "soundlib/formats/FormatTable.h"

#include <algorithm>
#include <cctype>

namespace Quarvel {

const std::vector<ModuleFormatInfo>& ModuleFormatTable() {
  // Built once, on the first call, so the returned reference stays valid. Keep "mod" as the first
  // MOD row, since it is the extension reported for that type, and keep rows with equal extensions
  // together, as with "ams" and "amf".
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
    // With a mask of several types the earliest row in the table decides, not the order of the
    // bits.
    if (!!(row.type & type)) return row.extension;
  }
  return {};
}

std::string ModuleTypeLongName(ModuleType type) {
  std::vector<std::string> names;
  for (const auto& row : ModuleFormatTable()) {
    // Names are compared as text: MOD matches both Soundtracker rows ("m15" and "stk") but lists
    // that name once.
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
    // ContainerType::None has no row and so yields an empty string.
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
    // Compares the characters, not the pointers, since equal literals need not share an address.
    // The last extension is carried over from the module table into the container table.
    if (std::string_view(ext) != previous) exts.emplace_back(ext);
    previous = ext;
  };
  for (const auto& row : ModuleFormatTable()) add(row.extension);
  for (const auto& row : ContainerFormatTable()) add(row.extension);
  return exts;
}

bool IsExtensionSupported(const std::string& ext) {
  std::string lower(ext);
  // The character is taken as unsigned because tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto exts = SupportedExtensions();
  // An empty extension is refused before the search, and one with its dot, such as ".mod", finds
  // no match.
  return !lower.empty() && std::find(exts.begin(), exts.end(), lower) != exts.end();
}

Charset ModuleTypeEncoding(ModuleType type) {
  using enum ModuleType;
  // A mask of several types matches no case and falls to ASCII, unlike the bit tests above. The
  // choice matters for bytes above 127: 0xE9 is an accented e in ISO 8859-1 but a Greek theta in
  // CP437.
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
