// The JSON files of the relay's tools (the cookie file, session.json,
// cli-config.json), written in one fixed layout and read strictly.
//
// A record type describes itself once as a list of fields (key and member, in
// the record's order); the same description drives writing and reading, so the
// two cannot drift apart.
//
// Writer: two-space indentation, members in field order, one space after each
// colon, no line feed after the closing bracket; strings escaped so the text
// is safe to embed in HTML (<, >, & as \u003c, \u003e, \u0026; U+2028/U+2029
// escaped; each byte that is not valid UTF-8 as \ufffd); floats in their
// shortest round-trip form, plain from 1e-6 up to 1e21, otherwise like 1e-7
// or 1.5e+21; a non-finite float fails the write.
//
// Reader: one JSON value with optional white space around it, nested at most
// 10000 deep, in valid UTF-8. A member's key picks the field with exactly that
// key, else the first field whose key equals it without regard to letter case.
// For each field a member with the exact key beats a case-folded one wherever
// it stands in the object; among members of equal standing the later wins.
// Unknown keys are skipped with whatever they hold. A missing member or a
// null leaves its field as it was (empty in a fresh record). A member of the
// wrong type fails the read; integer fields take only numbers without
// fraction or exponent that fit in 64 signed bits; float fields any number
// that does not overflow a double (one that underflows reads as zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace jsontext {

// How deep any JSON this system reads may nest: far beyond a real file or
// protocol message, and within what a parser recursing once per level can
// take on a thread's stack (about 5 MB at this depth even in a sanitizer
// build). Deeper input is refused, never a crash.
inline constexpr std::size_t kMaxNesting = 10000;

// True when the member key `key` equals `want` without regard to letter case,
// the way a person editing the file would expect: ASCII letters, plus the two
// non-ASCII letters whose case partner is ASCII (the long s U+017F folds to s,
// the Kelvin sign U+212A to k). The readers here match keys by this rule.
bool KeyFoldsTo(std::string_view key, std::string_view want);

// An optional string is written as null when it holds none; read, a string
// fills it and a null leaves it as it was.
using JsonFieldTarget =
    std::variant<std::string*, int64_t*, double*, bool*, std::optional<std::string>*>;

struct JsonField {
  std::string_view key;
  JsonFieldTarget target;
};

using JsonFields = std::vector<JsonField>;

// A JSON string literal for `s`, quotes included, by the escaping table.
std::string JsonQuote(std::string_view s);

// The number form of the writer; an error for NaN and infinities.
base::Expected<std::string> JsonFormatFloat(double v);

// One record as a top-level object.
base::Expected<std::string> WriteJsonRecord(const JsonFields& fields);

// Records as a top-level array; `null` when there are none (the cookie
// file's form of an empty list, which the relay reads).
base::Expected<std::string> WriteJsonRecordList(const std::vector<JsonFields>& records);

// A list written one record at a time, in the writer's layout, for a list too
// long to hold whole: the caller hands `Text` on and clears it whenever it
// likes. Unlike WriteJsonRecordList, no records make `[]`.
struct JsonListStyle {
  // The depth of the opening bracket in spaces, which the caller has placed
  // (at the top, or after a member's key); the records sit two deeper, and
  // the closing bracket at this depth.
  std::size_t Indent = 0;
  // Strings made safe for a terminal beyond the escaping table: DEL and the
  // C1 controls (U+0080 to U+009F) as \u escapes, which read back as the same
  // text, and each byte that is not valid UTF-8 as the text \xHH, as
  // base::TerminalSafe shows it, in place of U+FFFD.
  bool TerminalSafe = false;
};

struct JsonListWriter {
  JsonListStyle Style;
  std::string Text{};       // written and not yet taken
  std::size_t Records = 0;  // added so far
};

// Adds one record; on an error ("record N: field F: ...") nothing of it is
// written.
base::Error AddJsonListRecord(JsonListWriter& list, const JsonFields& record);

// Closes the list: `]` on a line of its own, or `[]` when it has no records.
void EndJsonList(JsonListWriter& list);

// Reads a top-level object into `fields`; a top-level `null` leaves them as
// they are. On failure the fields may have been partly filled; callers read
// into a fresh record and drop it.
base::Error ReadJsonRecord(std::string_view text, const JsonFields& fields);

// Reads a top-level array of objects, or `null` (no records). For each element
// `next` is called once, before its members are read, and gives the fields of
// a fresh record to fill; a `null` element gives a record left empty.
base::Error ReadJsonRecordList(std::string_view text, const std::function<JsonFields()>& next);

// Typed forms of the two list operations; `fieldsOf(T&)` describes a record.
template <typename T, typename FieldsOf>
base::Expected<std::string> WriteJsonList(std::vector<T> list, FieldsOf fieldsOf) {
  std::vector<JsonFields> records;
  records.reserve(list.size());
  for (T& r : list) records.push_back(fieldsOf(r));
  return WriteJsonRecordList(records);
}

template <typename T, typename FieldsOf>
base::Expected<std::vector<T>> ReadJsonList(std::string_view text, FieldsOf fieldsOf) {
  // The fields point into the records, so the records must not move while the
  // text is read: a deque keeps them where they are as it grows.
  std::deque<T> read;
  base::Error err = ReadJsonRecordList(text, [&] { return fieldsOf(read.emplace_back()); });
  if (err) return err;
  return std::vector<T>(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
}

}  // namespace jsontext
