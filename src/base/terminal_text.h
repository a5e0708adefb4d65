// Text from outside (a web page, a browser's output) made safe to write to a
// user's terminal, where control characters would act instead of showing.
#pragma once

#include <string>
#include <string_view>

namespace base {

enum class LineBreaks { Keep, Escape };

// `text` with the C0 control characters (but tab, and line feed when kept)
// and DEL written as "\xHH", the C1 controls U+0080 to U+009F, in their UTF-8
// form, as "\u00HH", and every byte that is no part of well-formed UTF-8 (a
// raw 0x9b, a cut or overlong sequence, an encoded surrogate) as "\xHH".
// Well-formed UTF-8 text otherwise stays byte for byte as it is.
std::string TerminalSafe(std::string_view text, LineBreaks breaks);

}  // namespace base
