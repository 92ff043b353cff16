// A plain status line (order, pattern, row, speed, tempo and position, rewritten in place with a
// carriage return). It is the display used until the full interactive display is plugged in, and
// it does not read keys.
#pragma once

#include "player/ui_hooks.hpp"

namespace quarvel123 {

class basic_status_line final : public ui_hooks {
public:
  void begin_file(player_settings &settings, quarvel::module &mod, textout &log) override;
  void draw(const player_settings &settings, quarvel::module &mod, const render_status &status,
            textout &log) override;
};

}  // namespace quarvel123
