// Text from outside (a web page, a browser's output) made safe to write to a
// user's terminal, where control characters would act instead of showing.
#pragma once

#include <string>
#include <string_view>

namespace base {

enum class LineBreaks { Keep, Escape };

// `text` with the C0 control characters (but tab, and line feed when kept)
// and DEL written as "\xHH", and the C1 controls U+0080 to U+009F, in their
// UTF-8 form, as "\u00HH". Every other byte stays as it is, broken UTF-8
// included.
std::string TerminalSafe(std::string_view text, LineBreaks breaks);

}  // namespace base
