#include "signport_status/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace signportstatus {
namespace {

// Above any character, so that getopt_long's optopt tells a long option
// apart from a short one.
enum : int {
  kOnline = 256,
  kNoRefresh,
  kJobs,
  kJson,
  kNames,
  kMinUsable,
  kVersion,
  // Sharing the value of the short letter brings -h and --help to the same case.
  kHelp = 'h',
};

constexpr int kMaxJobs = 64;
// More sessions than a pool holds; a bound only so that the number reads.
constexpr int kMaxMinUsable = 100000;

const option kLongOptions[] = {
    {"online", no_argument, nullptr, kOnline},
    {"no-refresh", no_argument, nullptr, kNoRefresh},
    {"jobs", required_argument, nullptr, kJobs},
    {"json", no_argument, nullptr, kJson},
    {"names", no_argument, nullptr, kNames},
    {"version", no_argument, nullptr, kVersion},
    {"min-usable", required_argument, nullptr, kMinUsable},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

std::string_view longName(int val) {
  for (const option& o : kLongOptions) {
    if (o.name && o.val == val) return o.name;
  }
  return "";
}

// A whole number from 1 to `most`, and nothing else.
bool parseCount(std::string_view text, int most, int& count) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > most) return false;
  count = n;
  return true;
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(int argc, char** argv) {
  Options opts;
  bool jobsGiven = false, noRefresh = false;
  // The leading ':' makes a missing argument ':' and keeps getopt's own
  // messages off, so that every usage error reads alike.
  opterr = 0;
  optind = 1;
  while (true) {
    int c = ::getopt_long(argc, argv, ":h", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kOnline:
        opts.online = true;
        break;
      case kNoRefresh:
        noRefresh = true;
        opts.onlineOpts.Refresh = false;
        break;
      case kJobs:
        jobsGiven = true;
        if (!parseCount(optarg, kMaxJobs, opts.onlineOpts.Jobs)) {
          return UsageError{
              fmt::format("invalid value for --jobs: '{}' (expected 1 to {})", optarg, kMaxJobs)};
        }
        break;
      case kMinUsable:
        if (!parseCount(optarg, kMaxMinUsable, opts.minUsable)) {
          return UsageError{fmt::format("invalid value for --min-usable: '{}' (expected 1 to {})",
                                        optarg, kMaxMinUsable)};
        }
        break;
      case kJson:
        opts.json = true;
        break;
      case kNames:
        opts.names = true;
        break;
      case kVersion:
        opts.version = true;
        break;
      case kHelp:
        opts.help = true;
        break;
      case ':':
        return UsageError{fmt::format("option '--{}' requires an argument", longName(optopt))};
      default:
        if (optopt >= kOnline) {
          return UsageError{
              fmt::format("option '--{}' doesn't allow an argument", longName(optopt))};
        }
        if (optopt != 0) return UsageError{fmt::format("invalid option -- '{}'", char(optopt))};
        return UsageError{fmt::format("unrecognized option '{}'", argv[optind - 1])};
    }
  }
  for (int i = optind; i < argc; ++i) opts.sessions.emplace_back(argv[i]);
  if (opts.help || opts.version) return opts;
  if ((jobsGiven || noRefresh) && !opts.online) {
    return UsageError{
        fmt::format("{} works only with --online", jobsGiven ? "--jobs" : "--no-refresh")};
  }
  if (opts.names && (opts.online || opts.json || opts.minUsable > 0 || !opts.sessions.empty())) {
    return UsageError{"--names takes no other option and no session name"};
  }
  return opts;
}

}  // namespace signportstatus
