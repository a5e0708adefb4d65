// An X display for the tests whose browsers or programs show a window.
#pragma once

#include "base/error.h"

namespace testsupport {

// Makes sure DISPLAY names an X server. When it is unset or empty, this
// process starts an Xvfb of its own the first time (-displayfd: Xvfb picks a
// free display and says which once it accepts connections), sets DISPLAY to
// it for the rest of the process, its children included, and ends it when
// the process exits; an Xvfb left by a process that died goes with it. A
// DISPLAY that is set is used as it is. An error when Xvfb cannot be
// started or names no display in time.
base::Error EnsureDisplay();

}  // namespace testsupport
