// Slash-separated path text. These work on the text alone and never look at the
// file system, so "a/../b" cleans to "b" even when a is a symbolic link.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// True when the first byte is '/'.
bool IsAbsPath(std::string_view path);

// Runs of '/' become one, "." elements go, ".." takes the element before it
// (a leading ".." of a relative path stays, one right after the root goes), a
// trailing '/' goes except from "/" itself; an empty result becomes ".".
std::string cleanPath(std::string_view path);

// The non-empty parts in order with one '/' between them, cleaned; the empty
// string when every part is empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// The path without its last element, cleaned; "." when there is no '/'.
std::string DirPath(std::string_view path);

}  // namespace base
