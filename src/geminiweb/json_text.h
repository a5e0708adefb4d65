// The library's JSON files, written in one fixed layout and read strictly.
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
// Reader: one JSON value with optional white space around it; keys matched
// exactly, else without regard to letter case; unknown keys skipped; a missing
// or null member leaves its field empty; a member of the wrong type fails the
// read; integer fields take only numbers without fraction or exponent that fit
// in 64 signed bits; a repeated key: the later member wins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace geminiweb {

using JsonFieldTarget = std::variant<std::string*, int64_t*, double*, bool*>;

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

// Records as a top-level array; `null` when there are none.
base::Expected<std::string> WriteJsonRecordList(const std::vector<JsonFields>& records);

// Reads a top-level object into `fields`. On failure the fields may have been
// partly filled; callers read into a fresh record and drop it.
base::Error ReadJsonRecord(std::string_view text, const JsonFields& fields);

// Reads a top-level array of objects, or `null` (no records). For each object
// `next` is called once, before its members are read, and gives the fields of
// a fresh record to fill.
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
  std::vector<T> out;
  // A deque would keep addresses stable; instead each record is read through
  // a slot that is copied in once the list has grown.
  std::vector<std::unique_ptr<T>> slots;
  base::Error err = ReadJsonRecordList(text, [&] {
    slots.push_back(std::make_unique<T>());
    return fieldsOf(*slots.back());
  });
  if (err) return err;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace geminiweb

