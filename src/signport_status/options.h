// The command line, read with getopt_long's habits.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "geminiweb/store/online_outcome.h"

namespace signportstatus {

struct Options {
  bool help = false;
  bool version = false;
  bool online = false;
  bool json = false;
  bool names = false;  // --names: the session names alone
  int minUsable = 0;   // --min-usable N; 0: every session reported must be usable
  geminiweb::OnlineOptions onlineOpts;
  std::vector<std::string> sessions;  // the NAME arguments
};

// What is wrong with the command line, as one line without the program's name.
struct UsageError {
  std::string message;
};

std::variant<Options, UsageError> ParseOptions(int argc, char** argv);

}  // namespace signportstatus
