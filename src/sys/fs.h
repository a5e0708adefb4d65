// The file system, as the rest of the code sees it. Every failure names the
// operation, the path and the system's reason ("mkdir /a/b: Not a directory").
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sys {

enum class FileKind { Missing, Regular, Directory, Symlink, Other };

// The kind of `path` itself (a symbolic link is reported as Symlink, not
// followed). Missing when it does not exist; an error for any other failure.
base::Expected<FileKind> LinkKind(const std::string& path);

// Like LinkKind, but follows symbolic links.
base::Expected<FileKind> Kind(const std::string& path);

// Creates `path` and every missing parent with `mode` (before the umask). An
// existing directory is fine; an existing non-directory is an error.
base::Error MakeDirs(const std::string& path, mode_t mode);

// The whole file.
base::Expected<std::string> ReadFile(const std::string& path);

// Test seam for ReplaceFile: called with the temporary file's descriptor just
// before its contents are written; a non-empty error makes the write fail as
// the system's write would. Null outside tests.
using WriteFault = std::function<base::Error(int fd)>;
void SetWriteFaultForTesting(WriteFault fault);

// Replaces `path` with `data` so that readers see either the old file whole or
// the new one whole: the text goes to a temporary file in the same directory
// (created 0600), is flushed to disk and renamed over `path`. A new file gets
// `newMode` (before the umask); an existing file's permission bits carry over.
// On failure the old file is untouched and the temporary file is gone.
base::Error ReplaceFile(const std::string& path, std::string_view data, mode_t newMode);

struct DirEntry {
  std::string name;
  FileKind kind;  // of the entry itself; symbolic links are not followed
};

// The entries of `path` without "." and "..", sorted by name in byte order.
base::Expected<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes `path` and everything below it; a missing path is fine.
base::Error RemoveTree(const std::string& path);

// A fresh directory under the system's temporary directory, mode 0700.
base::Expected<std::string> MakeTempDir(std::string_view prefix);

}  // namespace sys
