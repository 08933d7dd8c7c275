// The records the routes share for the life of the service. Each feature adds
// its record here and registers its routes in routes.cpp.
#pragma once

#include "http/http.h"

namespace qx {

struct serviceState {
};

}  // namespace qx
