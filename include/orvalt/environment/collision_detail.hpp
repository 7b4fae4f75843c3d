#pragma once

// The pair of a failed collision test lives in core/, below the robots and motions that report it;
// this path stays for code that includes it from here.
#include <orvalt/core/collision_detail.hpp>
