// The file system, as the rest of the code sees it. Every failure names the
// operation, the path and the system's reason ("mkdir /a/b: Not a directory").
//
// Four sources implement it, for the three parts below: folders and listings
// (fs_dirs.cpp), the bounded reads (fs_read.cpp) and the whole-file save
// (fs_save.cpp, its last step in fs_folder_lock.cpp); what they share is in
// fs_internal.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/hook_guard.h"
#include "sys/unique_fd.h"

namespace sys {

// --- Folders and listings (fs_dirs.cpp) ------------------------------------

enum class FileKind { Missing, Regular, Directory, Symlink, Other };

// The kind of `path` itself (a symbolic link is reported as Symlink, not
// followed). Missing when it does not exist; an error for any other failure.
base::Expected<FileKind> LinkKind(const std::string& path);

// Like LinkKind, but follows symbolic links.
base::Expected<FileKind> Kind(const std::string& path);

// Creates `path` and every missing parent with `mode` (before the umask). An
// existing directory is fine; an existing non-directory is an error. The path
// is taken as it is written, not cleaned: for "/w/x/../pool" both /w/x and
// the folder that /w/x/../pool then names are made, so that it can be opened
// by the same text afterwards.
base::Error MakeDirs(const std::string& path, mode_t mode);

struct DirEntry {
  std::string name;
  FileKind kind;  // of the entry itself; symbolic links are not followed
};

// The entries of `path` without "." and "..", sorted by name in byte order.
base::Expected<std::vector<DirEntry>> ListDir(const std::string& path);

// Test seam for ListDir: while set, every entry's kind is taken as unknown
// (as some file systems report it), so it is looked up, and the hook runs
// with the entry's name just before that. Null outside tests; the guard puts
// back the hook that was set before.
using ListDirHook = std::function<void(std::string_view name)>;
using ListDirHookGuard = base::HookGuard<ListDirHook>;
[[nodiscard]] ListDirHookGuard SetListDirHookForTesting(ListDirHook hook);

// Removes `path` and everything below it, to any depth; a missing path is fine.
base::Error RemoveTree(const std::string& path);

// RemoveTree for a process between fork and exit: no allocation, no locks,
// at most two descriptors at a time and no recursion. Symbolic links are
// removed, never followed, and no mount is crossed: the root of one, the
// tree's top included, is never entered (EBUSY). Returns 0, or the errno of
// the first step that failed (the rest of the tree then stays).
int RemoveTreeSignalSafe(const char* path);

// The same walk for what is inside the directory open at `dirFd`: everything
// below it goes, the directory itself and `dirFd` stay. Another remover
// working on the same tree at the same time is no failure.
int RemoveTreeBelowSignalSafe(int dirFd);

// The temporary directory that a TMPDIR of `tmpdir` names: itself, or /tmp
// when it is empty. The caller reads the variable.
std::string TempRoot(std::string_view tmpdir);

// `n` random letters and digits, for names nobody can guess.
std::string RandomName(std::size_t n);

// Whether `c` is one of the characters RandomName draws from: what tells a
// name we made from one a user chose.
bool IsRandomNameChar(char c);

// A fresh directory "<base>/<prefix>XXXXXX", mode 0700.
base::Expected<std::string> MakeTempDir(std::string_view base, std::string_view prefix);

// --- Bounded reads (fs_read.cpp) -------------------------------------------

// The whole file, whatever it is.
base::Expected<std::string> ReadFile(const std::string& path);

// Far above any settings, session or cookie file a person keeps.
inline constexpr std::size_t kUserFileLimit = std::size_t{64} << 20;

// The whole file, for files that a user or another program may have put
// anything at: only a regular file of at most `limit` bytes is read. A FIFO, a
// device (a link to /dev/zero), a directory or a larger file is refused with an
// error that names the file and the reason, without blocking on the open.
base::Expected<std::string> ReadRegularFile(const std::string& path,
                                            std::size_t limit = kUserFileLimit);

// A directory held open, so that many files below it are reached without
// walking its whole path for each one.
struct OpenedDir {
  UniqueFd fd;
  std::string path;  // as opened; names the files in errors
};
base::Expected<OpenedDir> OpenDir(const std::string& path);

// ReadRegularFile for `rel`, a path relative to `dir`; errors name the file
// as "<dir.path>/<rel>".
base::Expected<std::string> ReadRegularFileAt(const OpenedDir& dir, const std::string& rel,
                                              std::size_t limit = kUserFileLimit);

// A regular file's text with the status the read saw, from the same open.
struct RegularFileText {
  std::string text;
  int64_t modifiedMs = 0;  // modification time, milliseconds since 1970
  unsigned mode = 0;       // permission bits (07777)
};

// ReadRegularFileAt, and the file's modification time and permission bits
// from the descriptor it read, so that they belong to the same file.
base::Expected<RegularFileText> ReadRegularFileWithStatusAt(const OpenedDir& dir,
                                                            const std::string& rel,
                                                            std::size_t limit = kUserFileLimit);

// --- The whole-file save (fs_save.cpp, fs_folder_lock.cpp) ----------------

// Test seam for ReplaceFile: called with the descriptor the text is about to
// be written to (the temporary file, or the file itself when it is written in
// place); a non-empty error makes the write fail as the system's write would.
// Null outside tests; the guard puts back the fault that was set before.
using WriteFault = std::function<base::Error(int fd)>;
using WriteFaultGuard = base::HookGuard<WriteFault>;
[[nodiscard]] WriteFaultGuard SetWriteFaultForTesting(WriteFault fault);

// Replaces the file at `path` with `data`, keeping what the user relies on.
//
// A symbolic link is written through: the file it leads to is replaced, in
// that file's own directory. Normally the text goes to a temporary file beside
// it, is flushed to disk and renamed over it, so readers see the old file
// whole or the new one whole. A new file is created with `newMode` and the
// process's umask; a replaced file's owner, group, permission bits and
// `user.*` extended attributes carry over. Where the rename could not keep
// everything the file had, the file is written in place instead: when the
// directory refuses the temporary file (EACCES, EPERM, EROFS), when its owner
// cannot be given to the new file, when it has several links, or when it
// carries other extended attributes (an ACL, say) that the new file would
// not. An in-place write first reserves room for the new text, then writes it
// over the old one and cuts the file to its length, so that a full disk fails
// it with the old file unchanged; only a file system that cannot reserve room
// sees the file emptied before it is written.
//
// Any other failure (a full disk, a quota, an I/O error) leaves the old file
// whole and the temporary file gone. Only a regular file is replaced. Every
// error names `path`. Temporary files that an interrupted save of the same
// file left behind are removed; each save holds a lock on its own temporary
// file until the rename, so that concurrent saves of one file never take each
// other's for left behind; its last step, the rename or the in-place write,
// is made under the folder's lock (ReplaceFileIfUnchanged).
base::Error ReplaceFile(const std::string& path, std::string_view data, mode_t newMode);

// What a conditional save did.
enum class SaveOutcome { Saved, ChangedMeanwhile };

// ReplaceFile, made only while the file at `path` (links followed) holds
// exactly `expected`: otherwise nothing is written and the outcome says
// so. A missing file has changed too.
//
// Every save of ReplaceFile and of this function holds an exclusive flock on
// the folder of the file it writes for its last step, the rename or the
// in-place write, and this function checks the file under that lock, right
// before that step: so a save of ours never lands between the check and the
// write, and a file that another save of ours replaced meanwhile is seen. A
// process that takes no such lock (the relay) is seen only by the check
// itself, which comes as late as it can. A folder that cannot be opened for
// reading is not locked; a lock held by another process for longer than a
// save ever takes fails the save.
base::Expected<SaveOutcome> ReplaceFileIfUnchanged(const std::string& path, std::string_view data,
                                                   std::string_view expected, mode_t newMode);

// Whether ReplaceFile(path, ...) could start, decided as it decides, short of
// writing: the link resolved, a regular file or none, and for the rename a
// temporary file made and removed again, or else the file itself opened for
// writing. Fails with the error ReplaceFile would give. Leaves nothing behind,
// and removes the temporary files of killed saves as ReplaceFile does. Its
// temporary file has no name where the file system allows (O_TMPFILE), so a
// kill during the check leaves nothing either; elsewhere it is named as a
// save's, and the next save or check of the file removes what a kill left.
base::Error CheckReplaceable(const std::string& path);

}  // namespace sys
