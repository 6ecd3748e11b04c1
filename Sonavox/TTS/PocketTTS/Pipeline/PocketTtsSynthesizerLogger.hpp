#pragma once

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox::PocketTtsSynthesizer {

// The synthesizer's one logger, category "PocketTtsSynthesizer", made on first use.
const AppLogger& logger();

}  // namespace sonavox::PocketTtsSynthesizer
