#pragma once

namespace platform::foundation {

// Model runtimes allocate and free the same large buffers for every prediction or token. Left to
// its defaults the allocator hands such blocks back to the kernel on every free and faults every
// page in again on the next use, and parallel workers queue on the address space's lock for it.
// After this call (once per process, whoever calls first) blocks up to 32 MiB, the most it allows,
// come from the heap, and up to 64 MiB of free memory stays at the top of each heap.
void keepLargeBlocksOnTheHeap();

}  // namespace platform::foundation
