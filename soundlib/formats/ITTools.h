// Pieces of the IT and qvlm reader shared between its files: the extension area that qvlm files
// append after the IT data, and the tuning map with which they name the tunings of their
// instruments.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

class CSoundFile;
class CTuningRTI;
class FileCursor;

// Tuning names by id, and the id of every instrument 1 ... count in turn.
struct TuningMap {
  std::map<uint16_t, std::string> names;
  std::vector<uint16_t> instrumentIds;
};

// Instruments that name this tuning play with the twelve-tone model of the IT format.
inline constexpr const char *kOriginalItTuningName = "->QVL_ORIGINAL_IT<-";

// u16 count (a count above 500 ends the map there), count pairs of (u8 length + characters,
// u16 id), then one u16 id per instrument. False when the map stopped early.
bool ReadTuningMap(std::istream &stream, TuningMap &map, INSTRUMENTINDEX numInstruments);

// Points every present instrument at the tuning its id names (song tunings first, then the
// built-in ones); names that are found nowhere are logged once each.
void ApplyTuningMap(CSoundFile &song, const TuningMap &map);

// The extension area of a qvlm file from `offset` to the end: tunings, tuning map, further order
// lists and pattern data. `cwtv` is the file's created-with version word, which says how the
// tunings are stored.
void ReadQvlmExtensionArea(CSoundFile &song, const FileCursor &file, uint32_t offset, uint16_t cwtv);

// The song's own tuning collection as stored in qvlm files; false when it could not be read.
bool ReadSongTuningCollection(CSoundFile &song, std::istream &stream);
// A tuning of the song's own collection or, failing that, a built-in one; null when none has
// this name.
CTuningRTI *FindTuningByName(CSoundFile &song, const std::string &name);

}  // namespace Quarvel
