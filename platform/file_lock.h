// The advisory lock behind platform::resource_lock, on a file of either
// platform: flock() on the file, which then names its holder.
#pragma once

#include <cstddef>

namespace platform {

// Same results as resource_lock.  The descriptor stays open, holding the
// lock, until the process ends.
int lock_file(const char *path, char *holder, size_t holder_size);

} // namespace platform
