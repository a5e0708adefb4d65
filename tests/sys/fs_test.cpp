#include "sys/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = sys::MakeTempDir("fs-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    root = *dir;
  }
  void TearDown() override {
    sys::SetWriteFaultForTesting(nullptr);
    (void)sys::RemoveTree(root);
  }
  mode_t ModeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::string root;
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

}  // namespace
