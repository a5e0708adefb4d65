// Directories that belong to a living process, and the removal of those whose
// process has gone.
//
// A process marks a directory as its own by holding an exclusive flock on a
// descriptor of the directory itself for as long as it lives; the kernel
// drops the lock when the process ends, however it ends (SIGKILL included).
// The launch guard (guarded_spawn.h) holds its directory so. A directory must
// not be visible under a swept name before its lock is taken: the guard
// makes it under another name, locks it, and only then renames it into place.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Removes, with everything in them, the directories directly in `base` whose
// name starts with `prefix`, that belong to our effective user and whose lock
// is free: their process is gone. A directory whose lock is held, or whose
// lock cannot be tried, is left alone, and so is anything of another user,
// any symbolic link (never followed) and any other kind of entry. Best
// effort and silent: what cannot be listed, opened or removed stays as it is.
void RemoveAbandonedDirs(const std::string& base, std::string_view prefix);

}  // namespace sys
