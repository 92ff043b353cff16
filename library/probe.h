// The probe behind quarvel::probe, with the furthest byte the readers asked for (tests check that
// the probe stays within probe_size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarvel/module.hpp"

namespace quarvel {

probe_result probe_reporting_reach(const void *data, std::size_t size, std::int64_t file_size,
                                   std::uint64_t *furthest_byte) noexcept;

}  // namespace quarvel
