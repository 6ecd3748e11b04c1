#pragma once

namespace sonavox {

// Weight precision of the flow-LM step model; only the `gpu` placement distinguishes them.
enum class PocketTtsPrecision { fp16, int8 };

}  // namespace sonavox
