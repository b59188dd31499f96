// What this process and the machine offer it: heap pages, processors, load and descriptors.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"

namespace app_lib::process {

// Hands the heap's free pages back to the system (after a large load whose buffers are gone).
void release_free_heap();

// The processors this process may run on (its affinity, as taskset sets it); 0 when unknown.
unsigned usable_cores();

// The machine's runnable tasks in the text of /proc/loadavg ("0.52 0.58 0.59 3/467 1234" gives 3);
// none when the text has no such field.
std::optional<unsigned> runnable_tasks_in(std::string_view loadavg);
// The same, read now; none when /proc/loadavg cannot be read.
std::optional<unsigned> runnable_tasks();
// Raises this process's soft limit of open descriptors to its hard limit (its servers hold a
// descriptor per connection). The error is the system's reason.
Status raise_descriptor_limit();

}  // namespace app_lib::process
