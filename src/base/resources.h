// What this process and the machine offer it: heap pages, processors, scheduling and descriptors.
#pragma once

#include <functional>

#include "base/result.h"

namespace app_lib::process {

// Hands the heap's free pages back to the system (after a large load whose buffers are gone).
void release_free_heap();

// The processors this process may run on (its affinity, as taskset sets it); 0 when unknown.
unsigned usable_cores();

// Runs `work` on batch scheduling: the calling thread, and the threads it starts meanwhile, give way
// to interactive ones (a window's first paint) when they wake. Afterwards every thread of the process
// on batch scheduling returns to normal scheduling, so that the threads a library made meanwhile (a
// recognizer's pool) serve later work as the others do. Where the system refuses, `work` runs as is.
void run_at_batch_priority(const std::function<void()>& work);
// Raises this process's soft limit of open descriptors to its hard limit (its servers hold a
// descriptor per connection). The error is the system's reason.
Status raise_descriptor_limit();

}  // namespace app_lib::process
