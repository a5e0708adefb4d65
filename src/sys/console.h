// The console: each write goes straight to its descriptor, so nothing waits in
// a buffer and a prompt is on screen before the program blocks for input.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace sys {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// WriteOut for a program whose output is its result: a failed write (a full
// disk, /dev/full, an I/O error) is an error ("write to standard output:
// No space left on device"). A closed pipe is none, as for WriteOut: the
// reader has all it wanted.
base::Error WriteOutChecked(std::string_view text);

// Whether standard output is a terminal, where columns may be aligned for a
// reader; a pipe, a file or the journal get plain fields.
bool StdoutIsTerminal();

// Makes a write to a closed pipe (standard output into `| head -1` after head
// has exited, say) fail with EPIPE, which the writes above pass over, instead
// of ending the process with SIGPIPE. A program calls it first thing: a tool
// must not die of a lost reader after it has done its work. Children started
// through the launch guard get the default disposition back.
void IgnoreBrokenPipes();

// One byte of standard input; none at end of input or on a read error. Reads
// exactly one byte, so whatever follows stays for the next reader.
std::optional<char> ReadStdinByte();

}  // namespace sys
