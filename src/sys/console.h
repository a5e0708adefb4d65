// The console: each write goes straight to its descriptor, so nothing waits in
// a buffer and a prompt is on screen before the program blocks for input.
#pragma once

#include <optional>
#include <string_view>

namespace sys {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// One byte of standard input; none at end of input or on a read error. Reads
// exactly one byte, so whatever follows stays for the next reader.
std::optional<char> ReadStdinByte();

}  // namespace sys
