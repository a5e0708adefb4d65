// Directories that belong to a living process, and the removal of those whose
// process has gone.
//
// A process marks a directory as its own by holding an exclusive flock on a
// descriptor of the directory itself for as long as it lives; the kernel
// drops the lock when the process ends, however it ends (SIGKILL included).
// The launch guard (guarded_spawn.h) holds its directory so. A directory must
// not be visible under a swept name before its lock is taken: the guard
// makes it under another name, locks it, and only then renames it into place.
//
// A removal never crosses into a mount: a directory that is the root of one
// is left whole, and so is everything above a mount met inside (fs.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// What the directories of one owner look like, so that a sweep takes nothing
// else: the name is `prefix` and then exactly `randomLength` letters and
// digits (a RandomName), and inside is a directory (no link) named `marker`,
// which the owner makes in every one.
struct OwnDirShape {
  std::string_view prefix;
  std::size_t randomLength = 0;
  std::string_view marker;
};

// Whether `name` is such a directory's name.
bool HasOwnDirName(std::string_view name, const OwnDirShape& shape);

// Removes, with everything in them, the directories directly in `base` of
// that shape that belong to our effective user and whose lock is free: their
// process is gone. A directory whose lock is held, or whose lock cannot be
// tried, is left alone, and so is anything of another user or of another
// shape, any symbolic link (never followed) and any other kind of entry. Best
// effort and silent: what cannot be listed, opened or removed stays as it is.
void RemoveAbandonedDirs(const std::string& base, const OwnDirShape& shape);

// The same removal of one directory its caller knows to be its own (one a
// guard made for it, the guard now gone): removed if it belongs to our
// effective user and its lock is free. True when it is gone (or never was);
// false when it stays, locked, someone else's or not all removable.
bool RemoveAbandonedDir(const std::string& dir);

}  // namespace sys
