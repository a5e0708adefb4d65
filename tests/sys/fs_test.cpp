#include "sys/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using testsupport::ModeOf;
using testsupport::NamesIn;

class FsTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::SetWriteFaultForTesting(nullptr); }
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
  sys::SetWriteFaultForTesting([](int fd) {
    (void)!::write(fd, "half", 4);  // a partial write, then the disk fills up
    return base::Error::New("write: No space left on device");
  });
  base::Error err = sys::ReplaceFile(p, "new text", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(*sys::ReadFile(p), "old text");
  EXPECT_EQ(sys::ListDir(root)->size(), 1u);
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

TEST_F(FsTest, AHardLinkedFileStaysOneFile) {
  std::string a = root + "/cookies.json", b = root + "/shared.json";
  ASSERT_FALSE(sys::ReplaceFile(a, "old old old", 0600));
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  ASSERT_FALSE(sys::ReplaceFile(a, "new", 0600));
  EXPECT_EQ(*sys::ReadFile(b), "new");
  EXPECT_EQ(StatOf(a).st_ino, StatOf(b).st_ino);
  EXPECT_EQ(StatOf(a).st_nlink, 2u);
  EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"cookies.json", "shared.json"}));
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

// The rename would drop an attribute the new file does not get; the file is
// written in place and keeps it.
TEST_F(FsTest, AFileWithExtendedAttributesIsWrittenInPlace) {
  std::string p = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(p, "old", 0600));
  if (::setxattr(p.c_str(), "user.origin", "signport", 8, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  ino_t before = StatOf(p).st_ino;
  ASSERT_FALSE(sys::ReplaceFile(p, "new", 0600));
  EXPECT_EQ(*sys::ReadFile(p), "new");
  EXPECT_EQ(StatOf(p).st_ino, before);
  char value[16] = {};
  EXPECT_EQ(::getxattr(p.c_str(), "user.origin", value, sizeof value), 8);
  EXPECT_STREQ(value, "signport");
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
      sys::SetWriteFaultForTesting([](int fd) {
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
  ASSERT_TRUE(waitForTemp(1));
  std::string runningTemp = temps()[0];
  ASSERT_FALSE(sys::ReplaceFile(p, "while the other runs", 0600));
  EXPECT_EQ(temps(), std::vector<std::string>{runningTemp});  // still locked by its save

  ASSERT_EQ(::kill(running, SIGKILL), 0);
  ASSERT_EQ(::waitpid(running, nullptr, 0), running);
  EXPECT_EQ(*sys::ReadFile(root + "/" + runningTemp), "SECRET");
  ASSERT_FALSE(sys::ReplaceFile(p, "after", 0600));
  EXPECT_TRUE(temps().empty());
  EXPECT_EQ(*sys::ReadFile(p), "after");
  for (const std::string& o : others) EXPECT_EQ(*sys::ReadFile(o), "keep") << o;
}

// A real full disk: a small tmpfs (root only). The save fails naming the
// file, the old file stays whole and no temporary file is left; the in-place
// write, which truncates first, is never tried.
TEST_F(FsTest, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
  SKIP_UNLESS_ROOT();
  std::string mnt = root + "/mnt";
  ASSERT_FALSE(sys::MakeDirs(mnt, 0755));
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  std::string p = mnt + "/cookies.json";
  std::string old(100 * 1024, 'o');
  ASSERT_FALSE(sys::ReplaceFile(p, old, 0600));
  {
    std::string filler(4096, 'f');
    int fd = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    while (::write(fd, filler.data(), filler.size()) > 0) {
    }
    ::close(fd);
  }
  int faults = 0;
  sys::SetWriteFaultForTesting([&](int) {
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
  sys::SetListDirHookForTesting([&](std::string_view name) {
    // The first entry seen removes the others, which are already read.
    if (seen.empty()) {
      for (const char* n : {"session-1", "session-2", "session-3"}) {
        if (name != n) ::rmdir((root + "/" + n).c_str());
      }
    }
    seen.emplace_back(name);
  });
  auto entries = sys::ListDir(root);
  sys::SetListDirHookForTesting(nullptr);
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
