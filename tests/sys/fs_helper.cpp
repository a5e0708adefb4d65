// Runs one file operation for the file-system tests, so that they can run it
// as another user (under setpriv):
//
//   sys_fs_helper replace PATH TEXT   ReplaceFile(PATH, TEXT, 0644)
//   sys_fs_helper check PATH          CheckReplaceable(PATH)
//   sys_fs_helper read PATH           prints ReadRegularFile(PATH)
//
// A failure's message goes to standard error and the status is 1.
#include <cstdio>
#include <string>

#include "sys/fs.h"

int main(int argc, char** argv) {
  std::string op = argc > 1 ? argv[1] : "";
  if (op == "replace" && argc == 4) {
    if (base::Error err = sys::ReplaceFile(argv[2], argv[3], 0644)) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    return 0;
  }
  if (op == "check" && argc == 3) {
    if (base::Error err = sys::CheckReplaceable(argv[2])) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    return 0;
  }
  if (op == "read" && argc == 3) {
    auto text = sys::ReadRegularFile(argv[2]);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().Message().c_str());
      return 1;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: sys_fs_helper replace PATH TEXT | check PATH | read PATH\n");
  return 2;
}
