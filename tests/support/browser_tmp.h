// A TMPDIR for the browsers that a test starts, in which the launcher keeps
// each browser's directory, so that the test can see what a browser leaves.
// A header of its own: it asks the launcher (cdp), which not every test links.
#pragma once

#include <string>
#include <string_view>

#include "cdp/launcher.h"
#include "support/scratch.h"

namespace testsupport {

// A fresh directory under TMPDIR, or under /tmp when the launcher would pass
// a directory made under TMPDIR over for being too long (a TMPDIR of any
// length works). Keep `prefix` short: /tmp leaves it some 15 bytes.
class BrowserTmpDir : public TempDir {
 public:
  explicit BrowserTmpDir(std::string_view prefix) : TempDir(prefix, BaseFor(prefix)) {}

 private:
  static std::string BaseFor(std::string_view prefix) {
    const std::string root = TempRoot();
    // The name mkdtemp gives: the prefix and six characters.
    if (cdp::KeepsBrowserDirUnder(root + "/" + std::string(prefix) + "XXXXXX")) return root;
    return "/tmp";
  }
};

}  // namespace testsupport
