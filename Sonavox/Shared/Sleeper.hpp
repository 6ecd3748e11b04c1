#pragma once

#include "platform/Concurrency/Sleeper.hpp"

namespace sonavox {

using Sleeper = platform::concurrency::Sleeper;

}  // namespace sonavox
