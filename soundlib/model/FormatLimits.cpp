// The limits of the editing formats.
#include "soundlib/model/FormatLimits.h"

namespace Quarvel {

namespace FormatLimitsTable {

// Fields in declaration order; the feature bits follow the two stored bytes from bit 0 upward.
const FormatLimits qvlm = {
    ModuleType::QVLM, "qvlm", 1, 120, 4000, 4000, 50, 1, 127, 320000, 5120000, 1, 255, 1, 1024,
    25, 25, 12, 25, 12, 3999, 255, MixLevels_Legacy3, 0x801d, 200, 240,
    // 0xff, 0x3f
    true, true, true, true, true, true, true, true, true, true, true, true, true, true,
    " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z\\:#?????", " vpcdabuhlrgfe?o"};

// The initialisers are positional, so a new field in FormatLimits needs a value at the same place
// in each record. Tempos are stored x 10000: 320000 to 2550000 is 32 to 255. Equal row limits fix
// patterns at 64 rows. Positions 16 and 17 of the effect letters are both F, so a letter alone
// does not identify one command.
const FormatLimits mod = {
    ModuleType::MOD, "mod", 37, 108, 128, 128, 1, 4, 99, 320000, 2550000, 1, 31, 64, 64,
    20, 22, 0, 0, 0, 31, 0, MixLevels_Compatible, 0x210000, 0, 0,
    // 0x80, 0x00
    false, false, false, false, false, false, false, true, false, false, false, false, false, false,
    " 0123456789ABCD?FF?E????????????????????", " ???????????????"};

// 0x92 sets bits 1, 4 and 7: note off, song message and restart position. Note cut and note fade
// are off, so HasNote refuses both.
const FormatLimits xm = {
    ModuleType::XM, "xm", 13, 108, 256, 255, 1, 1, 127, 320000, 5120000, 1, 31, 1, 1024,
    20, 22, 0, 22, 0, 3999, 255, MixLevels_CompatibleFt2, 0x8011, 200, 12,
    // 0x92, 0x0d
    false, true, false, false, true, false, false, true, true, false, true, true, false, false,
    " 0123456789ABCDRFFTE???GHK?YXPLZ\\?#?????", " vpcdabuhlrgfe??"};

// No instruments at all, and only two volume letters, v and p. The lowest tempo is 33, one more
// than in the other records.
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

// Plain notes pass by range, plug-in notes by plug-in support, and the special notes by their own
// feature bit. The empty note is accepted for every format; anything else is refused, such as note
// 36 in MOD, whose range starts at 37.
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

// The reference is to a constant with static lifetime, so a caller may keep its address.
const FormatLimits& GetFormatLimits(ModuleType editingFormat) {
  switch (editingFormat) {
    case ModuleType::S3M: return FormatLimitsTable::s3m;
    case ModuleType::XM: return FormatLimitsTable::xm;
    case ModuleType::IT: return FormatLimitsTable::it;
    case ModuleType::QVLM: return FormatLimitsTable::qvlm;
    default: return FormatLimitsTable::mod;
  }
}

}  // namespace Quarvel
