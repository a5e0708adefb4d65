// An X display for the tests whose browsers or programs show a window.
#pragma once

#include <string>

#include "base/error.h"

namespace testsupport {

// The X display for this process's browsers and programs, to hand to them
// as their DISPLAY: this process's own DISPLAY when it is set and not
// empty; else an Xvfb that this process starts the first time (-displayfd:
// Xvfb picks a free display and says which once it accepts connections) and
// ends when it exits; an Xvfb left by a process that died goes with it. The
// process environment is never changed. An error when Xvfb cannot be
// started or names no display in time.
base::Expected<std::string> EnsureDisplay();

}  // namespace testsupport
