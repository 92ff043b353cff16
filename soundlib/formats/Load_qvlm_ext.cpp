// The extension area of qvlm files: a serialisation container after the IT data holding the
// song's tunings, the tuning map, the song's further order lists and pattern data that the IT
// structures cannot carry.
#include <istream>
#include <set>
#include <string>
#include <vector>

#include "soundlib/formats/ITTools.h"
#include "soundlib/model/Sndfile.h"
#include "soundlib/model/tuningcollection.h"
#include "support/FileCursor.h"
#include "support/MemoryStream.h"
#include "support/SerializationContainer.h"

namespace Quarvel {

namespace {

// Restores the song data that sits behind the IT structures. ReadQvlmExtensionArea views the area
// as one stream, from which files older than 0x88D first give up tunings and a tuning map; the
// serialisation container is then read from where that left off. Tuning ids are only collected
// while reading, and ApplyTuningMap resolves them to tunings at the very end, when the song's own
// tunings are in place. StreamU16 and StreamU8 read single little-endian values and report a short
// stream as false.
bool StreamU16(std::istream &stream, uint16_t &value) {
  unsigned char bytes[2];
  if (!stream.read(reinterpret_cast<char *>(bytes), 2)) return false;
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool StreamU8(std::istream &stream, uint8_t &value) {
  char byte;
  if (!stream.get(byte)) return false;
  value = static_cast<uint8_t>(byte);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- tunings

bool ReadSongTuningCollection(CSoundFile &song, std::istream &stream) {
  // The result is negated because the caller takes true as success.
  return !ReadTuningCollection(stream, song.m_TuneSpecificTunings);
}

// The song's own tunings are searched first, so they hide built-in ones of the same name. The
// TET12 fallback is reached only when both lookups fail. Null means no match, which ApplyTuningMap
// reports.
CTuningRTI *FindTuningByName(CSoundFile &song, const std::string &name) {
  if (CTuningRTI *tuning = song.m_TuneSpecificTunings.FindTuning(name)) return tuning;
  if (CTuningRTI *tuning = song.m_BuiltInTunings.FindTuning(name)) return tuning;
  // Old files name the twelve-tone tuning of larger built-in collections by this name.
  if (name == "TET12" && song.m_BuiltInTunings.size() > 3) return song.m_BuiltInTunings.GetTuning(0);
  return nullptr;
}

// Reads a count, that many pairs of name and id, and then one id per instrument. A repeated id
// keeps the last name. A false result does not mean an empty map: pairs and ids read before the
// failure remain.
bool ReadTuningMap(std::istream &stream, TuningMap &map, INSTRUMENTINDEX numInstruments) {
  uint16_t count = 0;
  if (!StreamU16(stream, count) || count > 500) return false;
  for (uint16_t i = 0; i < count; i++) {
    uint8_t length = 0;
    if (!StreamU8(stream, length)) return false;
    std::string name(length, '\0');
    if (length != 0 && !stream.read(name.data(), length)) return false;
    uint16_t id = 0;
    if (!StreamU16(stream, id)) return false;
    map.names[id] = std::move(name);
  }
  map.instrumentIds.assign(numInstruments, 0);
  for (INSTRUMENTINDEX i = 0; i < numInstruments; i++) {
    if (!StreamU16(stream, map.instrumentIds[i])) {
      // Keeps only the ids that were read: if the fourth read fails, i is 3 and three ids stay.
      // The caller takes a non-empty list as a usable map.
      map.instrumentIds.resize(i);
      return false;
    }
  }
  return true;
}

void ApplyTuningMap(CSoundFile &song, const TuningMap &map) {
  std::set<std::string> reported;
  for (INSTRUMENTINDEX i = 1; i <= song.m_NumInstruments && i <= map.instrumentIds.size(); i++) {
    SongInstrument *ins = song.GetInstrument(i);
    if (ins == nullptr) continue;
    // Cleared first, so an instrument whose id has no name, or whose name is the original IT
    // tuning, ends with no tuning.
    ins->tuning = nullptr;
    const auto entry = map.names.find(map.instrumentIds[i - 1]);
    if (entry == map.names.end() || entry->second == kOriginalItTuningName) continue;
    ins->tuning = FindTuningByName(song, entry->second);
    // The insert tells whether the name is new, so a tuning missing from many instruments is
    // logged once.
    if (ins->tuning == nullptr && reported.insert(entry->second).second)
      song.AddToLog(LogInformation, "Tuning " + entry->second + " used by the module was not found.");
  }
}

// ---------------------------------------------------------------- the area

void ReadQvlmExtensionArea(CSoundFile &song, const FileCursor &file, uint32_t offset, uint16_t cwtv) {
  if (offset >= file.Size()) return;
  const FileCursor area = file.SubCursorAt(offset, file.Size() - offset);
  std::vector<uint8_t> copy;  // only for a stream: the area's bytes, not the whole file
  const uint8_t *bytes = nullptr;
  if (!area.Valid() || area.View(area.Size(), bytes, copy) != area.Size()) return;
  qvl::MemoryInputStream stream(bytes, area.Size());

  TuningMap map;
  bool haveMap = false;
  if (cwtv < 0x88D) {
    // Older files keep the tunings and their map in front of the container.
    if (!ReadSongTuningCollection(song, stream))
      song.AddToLog(LogInformation,
                    std::string("Error occured - loading failed while trying to load tune specific tunings."));
    haveMap = ReadTuningMap(stream, map, song.m_NumInstruments) || !map.instrumentIds.empty();
  }

  SerializationContainer container(stream);
  container.ReadSerializationContainer("qvlm", kEngineVersion);
  if (!container.HasFailed()) {
    container.ReadEntry(song, "0", [](std::istream &s, CSoundFile &dest, uint32_t) { ReadSongTuningCollection(dest, s); });
    if (container.ReadEntry(map, "1", [&song](std::istream &s, TuningMap &dest, uint32_t) {
          // Starts from an empty map, so nothing from a map in front of the container mixes in.
          dest = TuningMap{};
          ReadTuningMap(s, dest, song.m_NumInstruments);
        }))
      haveMap = true;
    container.ReadEntry(song.Order(), "2", [](std::istream &s, ModSequence &dest, uint32_t) { dest.ReadOrderList(s); });
    container.ReadEntry(song.m_Patterns, "qvlPc",
                        [](std::istream &s, PatternContainer &dest, uint32_t) { dest.ReadPatternSet(s); });
    container.ReadEntry(song.m_OrderLists, "qvlSeqC",
                        [](std::istream &s, ModSequenceSet &dest, uint32_t) { dest.ReadOrderListSet(s); });
  }
  // Whatever was read before the damage is kept.
  if (container.HasFailed())
    song.AddToLog(LogInformation, std::string("Unknown error occured while deserializing file."));
  // Has to come after both places that load tunings, because names are looked up in the song's
  // collection.
  if (haveMap) ApplyTuningMap(song, map);
}

}  // namespace Quarvel
