// Everything a caller of libquarvel needs.
#pragma once

#include "quarvel/config.hpp"
#include "quarvel/exception.hpp"
#include "quarvel/log.hpp"
#include "quarvel/module.hpp"
