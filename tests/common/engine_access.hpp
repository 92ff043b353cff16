// What the tests reach inside the song object, in one place: the playback state and the
// patterns. When the engine's members move or become private, only this file follows them.
#pragma once

#include "soundlib/model/Sndfile.h"

namespace quarvel_test {

inline Quarvel::PlaybackState &playback(Quarvel::CSoundFile &song) { return song.m_Playback; }
inline const Quarvel::PlaybackState &playback(const Quarvel::CSoundFile &song) { return song.m_Playback; }
inline Quarvel::PatternContainer &patterns(Quarvel::CSoundFile &song) { return song.m_Patterns; }
inline const Quarvel::PatternContainer &patterns(const Quarvel::CSoundFile &song) { return song.m_Patterns; }

}  // namespace quarvel_test
