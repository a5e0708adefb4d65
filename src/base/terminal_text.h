// Text from outside (a web page, a browser's output) made safe to write to a
// user's terminal, where control characters would act instead of showing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

enum class LineBreaks { Keep, Escape };

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069) reorder what follows them on the line, so that a name
// can show as another. Escape them in every line of ours; Keep is for a
// page's own text shown as the page has it.
enum class BidiControls { Keep, Escape };

// `text` with the C0 control characters (but tab, and line feed when kept)
// and DEL written as "\xHH", the C1 controls U+0080 to U+009F, in their UTF-8
// form, as "\u00HH", the bidirectional controls, unless kept, as "\uHHHH",
// and every byte that is no part of well-formed UTF-8 (a raw 0x9b, a cut or
// overlong sequence, an encoded surrogate) as "\xHH". Well-formed UTF-8 text
// otherwise stays byte for byte as it is.
std::string TerminalSafe(std::string_view text, LineBreaks breaks,
                         BidiControls bidi = BidiControls::Escape);

// The columns a terminal gives `text` (well-formed UTF-8, as TerminalSafe
// makes it): two for an East Asian wide or fullwidth character (CJK, most
// emoji), none for a combining mark or a format character, one for any
// other. From a table of our own, so that no locale changes it; a byte that
// is no part of UTF-8 counts one.
std::size_t TerminalColumns(std::string_view text);

}  // namespace base
