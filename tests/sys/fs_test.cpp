#include "sys/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using testsupport::ModeOf;
using testsupport::NamesIn;

class FsTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp{"fs-test-"};
  const std::string root = tmp.path();
};

TEST_F(FsTest, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
  ::umask(022);
  ASSERT_FALSE(sys::MakeDirs(root + "/a/b/c", 0755));
  EXPECT_EQ(ModeOf(root + "/a/b"), 0755u);
  ASSERT_FALSE(sys::MakeDirs(root + "/a/b/c", 0755));  // existing is fine
  ASSERT_FALSE(sys::ReplaceFile(root + "/f", "x", 0600));
  base::Error err = sys::MakeDirs(root + "/f/g", 0755);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + root + "/f: Not a directory");
}

// The path as written, never cleaned: "x/../pool" goes through x, so x is
// made too; and through a link the folder made is the one that the same
// text opens later, which a cleaned "l/../made" would miss.
TEST_F(FsTest, MakeDirsWalksThePathAsWritten) {
  ASSERT_FALSE(sys::MakeDirs(root + "/w/x/../pool", 0755));
  EXPECT_EQ(NamesIn(root + "/w"), (std::vector<std::string>{"pool", "x"}));
  ASSERT_FALSE(sys::MakeDirs(root + "//w/./y//", 0755));
  EXPECT_EQ(NamesIn(root + "/w"), (std::vector<std::string>{"pool", "x", "y"}));
  ASSERT_FALSE(sys::MakeDirs(root + "/real/deep", 0755));
  ASSERT_EQ(::symlink((root + "/real/deep").c_str(), (root + "/l").c_str()), 0);
  ASSERT_FALSE(sys::MakeDirs(root + "/l/../made", 0755));
  EXPECT_EQ(NamesIn(root + "/real"), (std::vector<std::string>{"deep", "made"}));
  EXPECT_TRUE(sys::ListDir(root + "/l/../made").ok());
  EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"l", "real", "w"}));
  ASSERT_FALSE(sys::ReplaceFile(root + "/f", "x", 0600));
  EXPECT_EQ(sys::MakeDirs(root + "/f/../g", 0755).Message(),
            "mkdir " + root + "/f: Not a directory");
}

TEST_F(FsTest, ReplaceFileKeepsOldBitsAndLeavesNoTemporaryFile) {
  ::umask(022);
  std::string p = root + "/c.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "a long first text", 0600));
  EXPECT_EQ(ModeOf(p), 0600u);
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_FALSE(sys::ReplaceFile(p, "short", 0600));
  EXPECT_EQ(*sys::ReadFile(p), "short");
  EXPECT_EQ(ModeOf(p), 0640u);
  auto entries = sys::ListDir(root);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
}

TEST_F(FsTest, FailedReplaceLeavesTheOldFileWhole) {
  std::string p = root + "/c.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old text", 0600));
  auto fault = sys::SetWriteFaultForTesting([](int fd) {
    (void)!::write(fd, "half", 4);  // a partial write, then the disk fills up
    return base::Error::New("write: No space left on device");
  });
  base::Error err = sys::ReplaceFile(p, "new text", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(*sys::ReadFile(p), "old text");
  EXPECT_EQ(sys::ListDir(root)->size(), 1u);
}

// A fault's guard puts back what was set before it, not nothing: nested
// guards unwind in order, and the last one leaves saves as they were.
TEST_F(FsTest, AWriteFaultsGuardPutsBackTheFaultBeforeIt) {
  std::string p = root + "/c.json";
  auto failWith = [](std::string text) { return [text](int) { return base::Error::New(text); }; };
  {
    auto outer = sys::SetWriteFaultForTesting(failWith("outer"));
    {
      auto inner = sys::SetWriteFaultForTesting(failWith("inner"));
      EXPECT_EQ(sys::ReplaceFile(p, "x", 0600).Message(), "inner");
    }
    EXPECT_EQ(sys::ReplaceFile(p, "x", 0600).Message(), "outer");
  }
  EXPECT_FALSE(sys::ReplaceFile(p, "x", 0600));
  EXPECT_EQ(*sys::ReadFile(p), "x");
}

TEST_F(FsTest, ListDirSortsByBytesAndReportsKinds) {
  ASSERT_FALSE(sys::MakeDirs(root + "/session-9", 0755));
  ASSERT_FALSE(sys::MakeDirs(root + "/session-10", 0755));
  ASSERT_FALSE(sys::MakeDirs(root + "/B", 0755));
  ASSERT_FALSE(sys::ReplaceFile(root + "/a", "", 0600));
  ASSERT_EQ(::symlink("B", (root + "/link").c_str()), 0);
  auto entries = sys::ListDir(root);
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "link", "session-10", "session-9"}));
  EXPECT_EQ((*entries)[0].kind, sys::FileKind::Directory);
  EXPECT_EQ((*entries)[1].kind, sys::FileKind::Regular);
  EXPECT_EQ((*entries)[2].kind, sys::FileKind::Symlink);
  EXPECT_TRUE(sys::ListDir(root + "/nope").error().Is(base::ErrorKind::NotFound));
}

// --- Saving -----------------------------------------------------------------

constexpr uid_t kOtherUid = 65534;  // nobody
constexpr gid_t kOtherGid = 65534;

struct HelperRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs FS_HELPER with `args` as kOtherUid under setpriv.
HelperRun RunAsOther(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(kOtherUid),
                                  "--regid=" + std::to_string(kOtherGid), "--clear-groups",
                                  FS_HELPER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvp("setpriv", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  HelperRun run;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct stat StatOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it hands files to uid 65534"

// A file system of its own at `at` for the scope (root only).
class ScratchMount {
 public:
  ScratchMount(std::string at, const char* type, const char* options) : at_(std::move(at)) {
    if (::mkdir(at_.c_str(), 0755) != 0 && errno != EEXIST) {
      why_ = std::string("mkdir: ") + std::strerror(errno);
    } else if (::mount(type, at_.c_str(), type, 0, options) != 0) {
      why_ = std::string("cannot mount a ") + type + ": " + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};

// Fills the file system of `dir` with a file `name` until it takes no more.
void FillUp(const std::string& dir, const std::string& name) {
  std::string filler(4096, 'f');
  int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  while (::write(fd, filler.data(), filler.size()) > 0) {
  }
  ::close(fd);
}

// Every extended attribute of `path` itself, by name.
std::map<std::string, std::string> XattrsOf(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  EXPECT_GE(n, 0) << path << ": " << std::strerror(errno);
  for (ssize_t at = 0; at < n;) {
    std::string key = names + at;
    at += static_cast<ssize_t>(key.size()) + 1;
    char value[4096];
    ssize_t got = ::lgetxattr(path.c_str(), key.c_str(), value, sizeof value);
    EXPECT_GE(got, 0) << key;
    out[key] = std::string(value, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  return out;
}

unsigned long long FreeBlocks(const std::string& dir) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(dir.c_str(), &vfs), 0);
  return vfs.f_bfree;
}

// The kernel applies the umask to a new file; nothing of ours changes it.
TEST_F(FsTest, ANewFileTakesItsModeThroughTheUmask) {
  struct Case {
    mode_t umask, newMode, want;
  } cases[] = {{022, 0644, 0644}, {077, 0644, 0600}, {077, 0600, 0600}, {027, 0666, 0640}};
  for (const Case& c : cases) {
    ::umask(c.umask);
    std::string p = root + "/session.json";
    ASSERT_FALSE(sys::ReplaceFile(p, "{}", c.newMode));
    EXPECT_EQ(ModeOf(p), c.want) << std::oct << c.umask << " " << c.newMode;
    // The umask is ours again, untouched.
    mode_t now = ::umask(0);
    ::umask(now);
    EXPECT_EQ(now, c.umask);
    // Rewriting keeps the bits whatever the umask says.
    ::umask(0);
    ASSERT_FALSE(sys::ReplaceFile(p, "{ }", c.newMode));
    EXPECT_EQ(ModeOf(p), c.want);
    ASSERT_EQ(::unlink(p.c_str()), 0);
  }
  ::umask(022);
  EXPECT_TRUE(NamesIn(root).empty());
}

// A save run as root over a user's file leaves it the user's, set-id bits
// included (a chown after the chmod would clear them), and still replaces it
// atomically (a new inode).
TEST_F(FsTest, ReplacingAsRootKeepsTheOwnerGroupAndSetIdBits) {
  SKIP_UNLESS_ROOT();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(p.c_str(), 02750), 0);
  ino_t before = StatOf(p).st_ino;

  ASSERT_FALSE(sys::ReplaceFile(p, "new cookies", 0600));
  struct stat st = StatOf(p);
  EXPECT_EQ(st.st_uid, kOtherUid);
  EXPECT_EQ(st.st_gid, kOtherGid);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_NE(st.st_ino, before);
  HelperRun read = RunAsOther({"read", p});
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "new cookies");
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"});
}

// Another user's folder that they may not write to, with their writable file
// in it: the file is written in place (same inode), and a file that does not
// exist yet fails with an error that names it, not our temporary file.
TEST_F(FsTest, AFolderThatRefusesTheTemporaryFileGetsAnInPlaceWrite) {
  SKIP_UNLESS_ROOT();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string dir = root + "/session-1";
  ASSERT_FALSE(sys::MakeDirs(dir, 0755));
  std::string p = dir + "/session.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "a longer old record", 0644));
  ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  ino_t before = StatOf(p).st_ino;

  HelperRun save = RunAsOther({"replace", p, "new"});
  EXPECT_EQ(save.status, 0) << save.output;
  EXPECT_EQ(*sys::ReadFile(p), "new");
  EXPECT_EQ(StatOf(p).st_ino, before);
  EXPECT_EQ(StatOf(p).st_mode & 07777, 0644u);

  HelperRun create = RunAsOther({"replace", dir + "/cookies.json", "x"});
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.output,
            "create a temporary file for " + dir + "/cookies.json: Permission denied\n");
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"session.json"});
}

// Written in place, longer and shorter texts in turn leave exactly the new
// text: over the old one and cut to its length where room can be reserved,
// and the old way on a file system that cannot reserve (ramfs, root only).
TEST_F(FsTest, AHardLinkedFileStaysOneFile) {
  ASSERT_FALSE(sys::MakeDirs(root + "/disk", 0755));
  std::vector<std::string> dirs = {root + "/disk"};
  std::optional<ScratchMount> ramfs;
  if (::geteuid() == 0) {
    ramfs.emplace(root + "/ramfs", "ramfs", "");
    if (ramfs->mounted()) dirs.push_back(root + "/ramfs");
  }
  for (const std::string& dir : dirs) {
    std::string a = dir + "/cookies.json", b = dir + "/shared.json";
    ASSERT_FALSE(sys::ReplaceFile(a, "old old old", 0600));
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    for (std::string text : {std::string("new"), std::string(20000, 'l'), std::string("shorter"),
                             std::string(), std::string("again")}) {
      ASSERT_FALSE(sys::ReplaceFile(a, text, 0600)) << dir;
      EXPECT_EQ(*sys::ReadFile(b), text) << dir;
      EXPECT_EQ(StatOf(a).st_ino, StatOf(b).st_ino);
      EXPECT_EQ(StatOf(a).st_nlink, 2u);
    }
    std::vector<std::string> names = NamesIn(dir);
    EXPECT_EQ(names, (std::vector<std::string>{"cookies.json", "shared.json"})) << dir;
  }
}

// The link stays a link; the file it leads to is replaced in its own folder,
// through relative and absolute links, chains of them, and a link whose
// target does not exist yet.
TEST_F(FsTest, ASymbolicLinkIsWrittenThrough) {
  ASSERT_FALSE(sys::MakeDirs(root + "/session/real", 0755));
  ASSERT_FALSE(sys::MakeDirs(root + "/shared", 0755));
  std::string target = root + "/shared/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(target, "old", 0600));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // "via" is a link to a folder, so "via/../../shared" is not what the text says.
  ASSERT_EQ(::symlink("session/real", (root + "/via").c_str()), 0);
  ASSERT_EQ(::symlink("../../shared/cookies.json", (root + "/session/real/rel.json").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (root + "/session/abs.json").c_str()), 0);
  ASSERT_EQ(::symlink("abs.json", (root + "/session/chain.json").c_str()), 0);
  for (std::string link :
       {root + "/via/rel.json", root + "/session/abs.json", root + "/session/chain.json"}) {
    ASSERT_FALSE(sys::ReplaceFile(link, "through " + link, 0600)) << link;
    EXPECT_EQ(*sys::ReadFile(target), "through " + link);
    EXPECT_EQ(sys::LinkKind(link).value(), sys::FileKind::Symlink);
    EXPECT_EQ(ModeOf(target), 0640u);
  }
  ASSERT_EQ(::symlink("../shared/new.json", (root + "/session/dangling.json").c_str()), 0);
  ASSERT_FALSE(sys::ReplaceFile(root + "/session/dangling.json", "made", 0600));
  EXPECT_EQ(*sys::ReadFile(root + "/shared/new.json"), "made");
  EXPECT_EQ(NamesIn(root + "/shared"), (std::vector<std::string>{"cookies.json", "new.json"}));
  EXPECT_EQ(NamesIn(root + "/session"),
            (std::vector<std::string>{"abs.json", "chain.json", "dangling.json", "real"}));

  ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
  base::Error err = sys::ReplaceFile(root + "/loop", "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "resolve " + root + "/loop: Too many levels of symbolic links");
}

// A user's own extended attributes go with the rename (a new inode), values
// byte for byte; as the file's owner, too, when its bits would not let the
// owner set them.
TEST_F(FsTest, UserAttributesCarryOverWithTheRename) {
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  const std::string binary("a\0\xff\n", 4);
  if (::setxattr(p.c_str(), "user.origin", "signport", 8, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  ASSERT_EQ(::setxattr(p.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
  ASSERT_EQ(::setxattr(p.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  const auto had = XattrsOf(p);
  ASSERT_EQ(had.size(), 3u);
  ino_t before = StatOf(p).st_ino;
  ASSERT_FALSE(sys::ReplaceFile(p, "new", 0600));
  EXPECT_EQ(*sys::ReadFile(p), "new");
  EXPECT_NE(StatOf(p).st_ino, before);
  EXPECT_EQ(XattrsOf(p), had);
  EXPECT_EQ(ModeOf(p), 0640u);
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"});

  if (::geteuid() != 0) return;
  // A read-only file of another user's, replaced by that user.
  ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chown(root.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0400), 0);
  before = StatOf(p).st_ino;
  HelperRun save = RunAsOther({"replace", p, "theirs"});
  EXPECT_EQ(save.status, 0) << save.output;
  EXPECT_EQ(*sys::ReadFile(p), "theirs");
  EXPECT_NE(StatOf(p).st_ino, before);
  EXPECT_EQ(XattrsOf(p), had);
  EXPECT_EQ(ModeOf(p), 0400u);
  EXPECT_EQ(StatOf(p).st_uid, kOtherUid);
}

// An ACL is bound up with the mode bits; rather than rebuild it on a new
// file, the save writes in place and the ACL stays as it was.
TEST_F(FsTest, AFileWithAnAclIsWrittenInPlace) {
  std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  // The kernel's form of "u::rw-,u:65534:r--,g::---,m::r--,o::---".
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, 0xffffffff},
                           {0x02, 4, kOtherUid},
                           {0x04, 0, 0xffffffff},
                           {0x10, 4, 0xffffffff},
                           {0x20, 0, 0xffffffff}};
  std::string acl(4, '\0');
  acl[0] = 2;  // version
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  if (::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  }
  ASSERT_EQ(::setxattr(p.c_str(), "user.origin", "signport", 8, 0), 0);
  const auto had = XattrsOf(p);
  ino_t before = StatOf(p).st_ino;
  ASSERT_FALSE(sys::ReplaceFile(p, "a longer new text", 0600));
  EXPECT_EQ(*sys::ReadFile(p), "a longer new text");
  EXPECT_EQ(StatOf(p).st_ino, before);
  EXPECT_EQ(XattrsOf(p), had);
}

// Opening a FIFO for writing would block; anything but a regular file is
// refused at once and left as it is.
TEST_F(FsTest, OnlyARegularFileIsReplaced) {
  std::string fifo = root + "/cookies.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_FALSE(sys::MakeDirs(root + "/dir", 0755));
  ASSERT_EQ(::symlink("cookies.json", (root + "/link").c_str()), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {fifo, "write " + fifo + ": not a regular file but a FIFO"},
      {root + "/link", "write " + root + "/link: not a regular file but a FIFO"},
      {root + "/dir", "write " + root + "/dir: not a regular file but a directory"},
  };
  for (const Case& c : cases) {
    base::Error err = sys::ReplaceFile(c.path, "x", 0600);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.Message(), c.want);
  }
  EXPECT_EQ(sys::LinkKind(fifo).value(), sys::FileKind::Other);
  EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"cookies.json", "dir", "link"}));
}

// The check before a save decides as the save does: in every case it gives
// the save's own error, or none where the save then succeeds, and the check
// itself leaves the folder as it was.
TEST_F(FsTest, CheckReplaceableAnswersAsTheSaveWould) {
  ASSERT_FALSE(sys::ReplaceFile(root + "/plain", "old", 0600));
  ASSERT_FALSE(sys::ReplaceFile(root + "/linked", "old", 0600));
  ASSERT_EQ(::link((root + "/linked").c_str(), (root + "/linked-too").c_str()), 0);
  ASSERT_FALSE(sys::MakeDirs(root + "/dir", 0755));
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", (root + "/to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (root + "/null").c_str()), 0);
  ASSERT_EQ(::symlink("plain", (root + "/to-plain").c_str()), 0);
  ASSERT_EQ(::symlink("missing/x", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
  struct Case {
    std::string name, want;  // want: "" for a save that succeeds
  } cases[] = {
      {"plain", ""},
      {"new", ""},
      {"linked", ""},
      {"to-plain", ""},
      {"dir", "write " + root + "/dir: not a regular file but a directory"},
      {"fifo", "write " + root + "/fifo: not a regular file but a FIFO"},
      {"to-fifo", "write " + root + "/to-fifo: not a regular file but a FIFO"},
      {"null", "write " + root + "/null: not a regular file but a character device"},
      {"dangling", "create a temporary file for " + root + "/dangling: No such file or directory"},
      {"loop", "resolve " + root + "/loop: Too many levels of symbolic links"},
  };
  const std::vector<std::string> names = NamesIn(root);
  const ino_t plainIno = StatOf(root + "/plain").st_ino;
  for (const Case& c : cases) {
    base::Error err = sys::CheckReplaceable(root + "/" + c.name);
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
    EXPECT_EQ(NamesIn(root), names) << c.name;
  }
  EXPECT_EQ(*sys::ReadFile(root + "/plain"), "old");
  EXPECT_EQ(StatOf(root + "/plain").st_ino, plainIno);
  for (const Case& c : cases) {
    base::Error err = sys::ReplaceFile(root + "/" + c.name, "saved", 0600);
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
  }
}

// Where the save has to write in place, the file itself must take the write.
TEST_F(FsTest, CheckReplaceableAsAnotherUserAnswersAsTheSaveWould) {
  SKIP_UNLESS_ROOT();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string locked = root + "/locked", open = root + "/open";
  ASSERT_FALSE(sys::MakeDirs(locked, 0755));
  ASSERT_FALSE(sys::MakeDirs(open, 0755));
  struct File {
    std::string path;
    uid_t owner;
    mode_t mode;
  } files[] = {{locked + "/writable.json", kOtherUid, 0644},
               {locked + "/read-only.json", kOtherUid, 0444},
               {open + "/roots.json", 0, 0644},
               {open + "/roots-shared.json", 0, 0666}};
  for (const File& f : files) {
    ASSERT_FALSE(sys::ReplaceFile(f.path, "old", 0600));
    ASSERT_EQ(::chown(f.path.c_str(), f.owner, f.owner), 0);
    ASSERT_EQ(::chmod(f.path.c_str(), f.mode), 0);
  }
  ASSERT_EQ(::chown(locked.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chown(open.c_str(), kOtherUid, kOtherGid), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {locked + "/writable.json", ""},
      {locked + "/read-only.json", "open " + locked + "/read-only.json: Permission denied"},
      {locked + "/new.json",
       "create a temporary file for " + locked + "/new.json: Permission denied"},
      {open + "/roots.json", "open " + open + "/roots.json: Permission denied"},
      {open + "/roots-shared.json", ""},
  };
  auto line = [](const std::string& want) { return want.empty() ? want : want + "\n"; };
  for (const Case& c : cases) {
    HelperRun check = RunAsOther({"check", c.path});
    EXPECT_EQ(check.output, line(c.want)) << c.path;
  }
  EXPECT_EQ(NamesIn(locked), (std::vector<std::string>{"read-only.json", "writable.json"}));
  EXPECT_EQ(NamesIn(open), (std::vector<std::string>{"roots-shared.json", "roots.json"}));
  for (const File& f : files) EXPECT_EQ(*sys::ReadFile(f.path), "old") << f.path;
  for (const Case& c : cases) {
    HelperRun save = RunAsOther({"replace", c.path, "saved"});
    EXPECT_EQ(save.output, line(c.want)) << c.path;
  }
}

// Two saves of one file at once, over and over, as two logins on one name
// make them: neither takes the other's temporary file for a killed save's,
// so none fails, and a reader meanwhile always finds one text whole.
TEST_F(FsTest, ConcurrentSavesOfOneFileNeverFail) {
  std::string p = root + "/cookies.json";
  const std::string texts[] = {std::string(24 * 1024, 'a'), std::string(8 * 1024, 'b')};
  ASSERT_FALSE(sys::ReplaceFile(p, texts[0], 0600));
  constexpr int kRounds = 400;
  std::vector<pid_t> savers;
  for (const std::string& text : texts) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int round = 0; round < kRounds; ++round) {
        if (base::Error err = sys::ReplaceFile(p, text, 0600)) {
          std::fprintf(stderr, "round %d: %s\n", round, err.Message().c_str());
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    savers.push_back(pid);
  }
  int reads = 0, torn = 0;
  std::size_t running = savers.size();
  while (running > 0) {
    auto text = sys::ReadFile(p);
    ++reads;
    if (!text || (*text != texts[0] && *text != texts[1])) ++torn;
    for (pid_t& pid : savers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
        pid = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"});
}

// A save killed half-way leaves its temporary file, cookie values and all;
// the next save of that file removes it, but never the file of a save that is
// still running, nor anything not of our own pattern.
TEST_F(FsTest, AKilledSavesTemporaryFileGoesWithTheNextSave) {
  std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  std::string others[] = {root + "/.cookies.json.tmp-short", root + "/.other.json.tmp-abc123",
                          root + "/.cookies.json.tmp-abc1234"};
  for (const std::string& o : others) ASSERT_FALSE(sys::ReplaceFile(o, "keep", 0600));

  auto startSaver = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto fault = sys::SetWriteFaultForTesting([](int fd) {
        (void)!::write(fd, "SECRET", 6);
        while (true) ::pause();  // killed here, mid-save
        return base::Error::Success();
      });
      (void)sys::ReplaceFile(root + "/cookies.json", "SECRET cookies", 0600);
      ::_exit(0);
    }
    return pid;
  };
  auto temps = [&] {
    std::vector<std::string> out;
    for (const std::string& n : NamesIn(root)) {
      if (n.starts_with(".cookies.json.tmp-") && n.size() == 24) out.push_back(n);
    }
    return out;
  };
  auto waitForTemp = [&](std::size_t count) {
    for (int i = 0; i < 500 && temps().size() < count; ++i) ::usleep(10000);
    return temps().size() == count;
  };

  pid_t running = startSaver();
  // A failed check must not leave the saver paused: it holds the test's
  // output open, and ctest would wait out its timeout.
  struct EndSaver {
    pid_t& pid;
    ~EndSaver() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } endSaver{running};
  ASSERT_TRUE(waitForTemp(1));
  std::string runningTemp = temps()[0];
  ASSERT_FALSE(sys::ReplaceFile(p, "while the other runs", 0600));
  EXPECT_EQ(temps(), std::vector<std::string>{runningTemp});  // still locked by its save

  ASSERT_EQ(::kill(running, SIGKILL), 0);
  pid_t killed = std::exchange(running, -1);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  EXPECT_EQ(*sys::ReadFile(root + "/" + runningTemp), "SECRET");
  ASSERT_FALSE(sys::ReplaceFile(p, "after", 0600));
  EXPECT_TRUE(temps().empty());
  EXPECT_EQ(*sys::ReadFile(p), "after");
  for (const std::string& o : others) EXPECT_EQ(*sys::ReadFile(o), "keep") << o;
}

// The check before a save, killed at any moment, leaves nothing behind: its
// own temporary file has no name where the file system allows one without,
// and a named one of the save's shape that a kill left is swept by the next
// check as by the next save. Children that run the check over and over are
// killed at moments spread over a few milliseconds; a check that gave its
// file a name is caught holding it in most of them.
TEST_F(FsTest, AKilledCheckLeavesNoTemporaryFile) {
  const std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  ASSERT_FALSE(sys::ReplaceFile(root + "/.cookies.json.tmp-abc123", "left by a kill", 0600));
  for (int round = 0; round < 30; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      if (sys::CheckReplaceable(p)) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (int i = 0; i < 1000000; ++i) (void)sys::CheckReplaceable(p);
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (started) ::usleep(static_cast<useconds_t>(200 + 150 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started) << "the check failed in the child";
    ASSERT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"}) << "round " << round;
  }
  EXPECT_EQ(*sys::ReadFile(p), "old");
}

// A real full disk: a small tmpfs (root only). The save fails naming the
// file, the old file stays whole and no temporary file is left.
TEST_F(FsTest, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
  SKIP_UNLESS_ROOT();
  std::string mnt = root + "/mnt";
  ScratchMount tmpfs(mnt, "tmpfs", "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  std::string p = mnt + "/cookies.json";
  std::string old(100 * 1024, 'o');
  ASSERT_FALSE(sys::ReplaceFile(p, old, 0600));
  FillUp(mnt, "filler");
  int faults = 0;
  auto fault = sys::SetWriteFaultForTesting([&](int) {
    ++faults;
    return base::Error::Success();
  });
  base::Error err = sys::ReplaceFile(p, std::string(100 * 1024, 'n'), 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write " + p + ": No space left on device");
  EXPECT_EQ(faults, 1);  // one write, to the temporary file
  EXPECT_EQ(*sys::ReadFile(p), old);
  EXPECT_EQ(NamesIn(mnt), (std::vector<std::string>{"cookies.json", "filler"}));
}

// The same full disk on the in-place path (a hard-linked file): a longer text
// finds no room and fails before a byte of the old file changes, with the
// space it asked for given back; a shorter one fits in the blocks the file
// already has and is saved.
TEST_F(FsTest, AFullDiskFailsAnInPlaceSaveBeforeItTouchesTheFile) {
  SKIP_UNLESS_ROOT();
  std::string mnt = root + "/mnt";
  ScratchMount tmpfs(mnt, "tmpfs", "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  std::string p = mnt + "/cookies.json", link = mnt + "/shared.json";
  std::string old;
  for (int i = 0; old.size() < 100 * 1024; ++i) old += "cookie " + std::to_string(i) + "\n";
  ASSERT_FALSE(sys::ReplaceFile(p, old, 0600));
  ASSERT_EQ(::link(p.c_str(), link.c_str()), 0);
  FillUp(mnt, "filler");
  const unsigned long long freeBefore = FreeBlocks(mnt);
  const struct stat before = StatOf(p);

  int writes = 0;
  auto fault = sys::SetWriteFaultForTesting([&](int) {
    ++writes;
    return base::Error::Success();
  });
  base::Error err = sys::ReplaceFile(link, std::string(150 * 1024, 'n'), 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "allocate " + link + ": No space left on device");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(*sys::ReadFile(p), old);
  EXPECT_EQ(StatOf(p).st_ino, before.st_ino);
  EXPECT_EQ(StatOf(p).st_nlink, 2u);
  EXPECT_EQ(StatOf(p).st_blocks, before.st_blocks);
  EXPECT_EQ(FreeBlocks(mnt), freeBefore);
  EXPECT_EQ(NamesIn(mnt), (std::vector<std::string>{"cookies.json", "filler", "shared.json"}));

  const std::string shorter(60 * 1024, 's');
  ASSERT_FALSE(sys::ReplaceFile(link, shorter, 0600));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(*sys::ReadFile(p), shorter);
  EXPECT_EQ(StatOf(p).st_ino, before.st_ino);
}

// --- Reading ----------------------------------------------------------------

// What a user may have put in place of a settings or cookie file: everything
// but a regular file within the limit is refused at once, naming the file.
TEST_F(FsTest, ReadRegularFileRefusesWhatIsNoPlainFile) {
  std::string fifo = root + "/fifo", zero = root + "/zero", big = root + "/big";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_FALSE(sys::ReplaceFile(big, std::string(2048, 'b'), 0600));
  ASSERT_FALSE(sys::ReplaceFile(root + "/ok", "fine", 0600));
  struct Case {
    std::string path;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {fifo, sys::kUserFileLimit, "read " + fifo + ": not a regular file but a FIFO"},
      {zero, sys::kUserFileLimit, "read " + zero + ": not a regular file but a character device"},
      {root, sys::kUserFileLimit, "read " + root + ": not a regular file but a directory"},
      {big, 2047, "read " + big + ": larger than 2047 bytes"},
      {root + "/none", sys::kUserFileLimit, "open " + root + "/none: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = sys::ReadRegularFile(c.path, c.limit);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(*sys::ReadRegularFile(big, 2048), std::string(2048, 'b'));
  EXPECT_EQ(*sys::ReadRegularFile(root + "/ok"), "fine");
  EXPECT_EQ(sys::ReadRegularFile(root + "/ok", 3).error().Message(),
            "read " + root + "/ok: larger than 3 bytes");
}

// A file whose size says 0 (as /proc's do) is read to its real end; a read
// through an opened directory names the file by the directory's path.
TEST_F(FsTest, ReadRegularFileReadsPastASizeOfZeroAndNamesFilesUnderADirectory) {
  auto status = sys::ReadRegularFile("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_NE(status->find("\nPid:"), std::string::npos);

  ASSERT_FALSE(sys::MakeDirs(root + "/s", 0755));
  ASSERT_FALSE(sys::ReplaceFile(root + "/s/session.json", "{}", 0644));
  auto dir = sys::OpenDir(root);
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  EXPECT_EQ(*sys::ReadRegularFileAt(*dir, "s/session.json"), "{}");
  EXPECT_EQ(sys::ReadRegularFileAt(*dir, "s").error().Message(),
            "read " + root + "/s: not a regular file but a directory");
  EXPECT_EQ(sys::ReadRegularFileAt(*dir, "s/none").error().Message(),
            "open " + root + "/s/none: No such file or directory");
}

// --- Listing and removing ---------------------------------------------------

// An entry of unknown kind that vanishes between the listing and its stat
// is left out; the listing itself does not fail.
TEST_F(FsTest, ListDirSkipsAnEntryThatVanishes) {
  for (const char* n : {"session-1", "session-2", "session-3"}) {
    ASSERT_FALSE(sys::MakeDirs(root + "/" + n, 0755));
  }
  std::vector<std::string> seen;
  auto hook = sys::SetListDirHookForTesting([&](std::string_view name) {
    // The first entry seen removes the others, which are already read.
    if (seen.empty()) {
      for (const char* n : {"session-1", "session-2", "session-3"}) {
        if (name != n) ::rmdir((root + "/" + n).c_str());
      }
    }
    seen.emplace_back(name);
  });
  auto entries = sys::ListDir(root);
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  EXPECT_EQ(seen.size(), 3u);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, seen[0]);
  EXPECT_EQ((*entries)[0].kind, sys::FileKind::Directory);
}

// Deeper than any recursion limit, and deeper than PATH_MAX, so that only a
// walk by descriptors gets to the bottom. A link in the tree goes, what it
// leads to stays.
TEST_F(FsTest, RemoveTreeRemovesAnyDepthAndFollowsNoLink) {
  ASSERT_FALSE(sys::ReplaceFile(root + "/outside", "keep", 0600));
  std::string tree = root + "/tree";
  ASSERT_FALSE(sys::MakeDirs(tree, 0700));
  int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 2500; ++level) {  // 2500 * 3 bytes > PATH_MAX
    ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0) << level;
    if (level % 100 == 0) {
      int f = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ::close(f);
      ASSERT_EQ(::symlinkat((root + "/outside").c_str(), fd, "link"), 0);
    }
    int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  ASSERT_FALSE(sys::RemoveTree(tree));
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"outside"});
  EXPECT_EQ(*sys::ReadFile(root + "/outside"), "keep");
  EXPECT_FALSE(sys::RemoveTree(tree));  // gone is fine
  ASSERT_FALSE(sys::ReplaceFile(root + "/plain", "x", 0600));
  EXPECT_FALSE(sys::RemoveTree(root + "/plain"));
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"outside"});
}

}  // namespace
