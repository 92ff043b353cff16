/*
 * Points a song at its interpolation coefficients, sharing the built-in tables while cutoff and
 * window have their default values and otherwise filling privately owned ones, which stay
 * allocated until the object is destroyed.
 */
#include "soundlib/mixer/Resampler.h"

namespace Quarvel {

struct ResamplerTables::OwnTables {
  ResamplerSettings builtFor;
  alignas(64) SincTaps windowedFir[WindowedFirPhases];
  alignas(64) SincTaps kaiserSinc[3][KaiserSincPhases];
};

ResamplerTables::ResamplerTables() { InitializeResamplerTables(true); }
ResamplerTables::~ResamplerTables() = default;

void ResamplerTables::InitializeResamplerTables(bool force) {
  if (!force && m_Built && m_BuiltFor == m_Settings) return;
  const ResamplerSettings defaults;
  if (m_Settings.cutoff == defaults.cutoff && m_Settings.windowType == defaults.windowType) {
    windowedFir = DefaultWindowedFirTable;
    for (int k = 0; k < 3; k++) kaiserSinc[k] = DefaultKaiserSincTables[k];
  } else {
    // Rare (no render parameter changes cutoff or window): the song's own tables, kept for
    // when it switches back and forth.
    if (!m_Own) m_Own = std::make_unique<OwnTables>();
    // The mode is not compared, since it does not affect the coefficients. A new OwnTables starts
    // with the default settings in builtFor, which this branch excludes, so the first visit finds
    // a mismatch and builds.
    if (force || !(m_Own->builtFor.cutoff == m_Settings.cutoff && m_Own->builtFor.windowType == m_Settings.windowType)) {
      BuildWindowedFirTable(m_Own->windowedFir, m_Settings.cutoff, m_Settings.windowType);
      for (int k = 0; k < 3; k++)
        BuildKaiserSincTable(m_Own->kaiserSinc[k], KaiserBeta[k], k == 0 ? m_Settings.cutoff : KaiserFixedCutoff[k]);
      m_Own->builtFor = m_Settings;
    }
    windowedFir = m_Own->windowedFir;
    for (int k = 0; k < 3; k++) kaiserSinc[k] = m_Own->kaiserSinc[k];
  }
  m_BuiltFor = m_Settings;
  m_Built = true;
}

}  // namespace Quarvel
