// Static format tables: names and extensions of module and container types and text encodings of
// stored strings. The limits of each editing format are song model (model/FormatLimits.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/FormatLimits.h"
#include "soundlib/model/Snd_defs.h"
#include "support/TextConversion.h"

namespace Quarvel {

// Extension of the first table row sharing a bit with type; empty when none.
std::string ModuleTypeExtension(ModuleType type);
// Long names of all rows sharing a bit with type, each once, joined by " / ".
std::string ModuleTypeLongName(ModuleType type);
// Extension of the container row with exactly this value; empty when none.
std::string ContainerTypeExtension(ContainerType type);
std::string ContainerTypeLongName(ContainerType type);
// The module extensions in table order, then the container extensions, without repeats of the
// row directly before.
std::vector<std::string> SupportedExtensions();
// True when ext (without dot, any case) is one of SupportedExtensions().
bool IsExtensionSupported(const std::string& ext);
// Encoding of the names and message stored by a type (exact type value; others ASCII).
Charset ModuleTypeEncoding(ModuleType type);

struct ModuleFormatInfo {
  ModuleType type;
  const char* longName;
  const char* extension;
};
struct ContainerFormatInfo {
  ContainerType type;
  const char* longName;
  const char* extension;
};
// The raw tables, in their fixed order.
const std::vector<ModuleFormatInfo>& ModuleFormatTable();
const std::vector<ContainerFormatInfo>& ContainerFormatTable();

}  // namespace Quarvel
