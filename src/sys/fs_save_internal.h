// For the two sources of the whole-file save alone: the plan of a save,
// made in fs_save.cpp, and what its last step (fs_folder_lock.cpp) writes
// with.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/unique_fd.h"

namespace sys::fsinternal {

// How a save of one file goes, decided before a byte of its text is written.
struct SavePlan {
  std::string target;  // the file itself, once links are followed
  std::string dir;     // target's folder, where the temporary file goes
  bool inPlace = false;
  UniqueFd fd;      // unless inPlace: the temporary file, created and locked
  std::string tmp;  // its path; "" for one without a name

  // Removes the temporary file; the unlink comes before the close, so that
  // no other save ever finds it unlocked.
  void dropTemp() {
    if (!fd) return;
    if (!tmp.empty()) ::unlink(tmp.c_str());
    fd.reset();
  }
};

// Everything about a save of `path` short of its text: which file it is,
// whether it may be replaced at all, and whether the rename can keep what the
// file has or it has to be written in place. On success, the temporary file
// of a rename is made and locked, and carries the old file's attributes.
// `nameless`: the file only tries the rename's part and is never written, so
// it gets no name where the file system allows.
base::Error PlanSave(const std::string& path, mode_t newMode, bool nameless, SavePlan* plan);

// The file that `path` leads to once every symbolic link of its last element
// is followed (the directories on the way are the kernel's to follow). A link
// that leads nowhere gives the path it names.
base::Expected<std::string> ResolveLinks(const std::string& path);

// The whole of `data` to `fd`; errors name `path`.
base::Error WriteAll(int fd, std::string_view data, const std::string& path);

// The test seam's fault for a write to `fd` (SetWriteFaultForTesting), or
// success.
base::Error InjectedFault(int fd);

// The write without a second file, to `target` itself (errors name `shown`).
base::Error WriteInPlace(const std::string& target, const std::string& shown,
                         std::string_view data);

}  // namespace sys::fsinternal
