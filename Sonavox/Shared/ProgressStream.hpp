#pragma once

#include "platform/Concurrency/AsyncStream.hpp"

namespace sonavox {

// A stream of progress fractions with an unbounded buffer: the producer never waits, the
// consumer blocks in `next()`. The stream ends normally or with the error that failed it.
using ProgressStream = platform::concurrency::AsyncStream<double>;

}  // namespace sonavox
