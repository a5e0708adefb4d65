// The reader half of the JSON text rules, driven by Boost.JSON's event parser:
// the parser checks the syntax and decodes strings, and the handler below only
// decides where each value goes, so no document tree is ever built.
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "jsontext/json_text.h"

namespace jsontext {
namespace {

namespace json = boost::json;

// Put compares these values with >=, so they must stay ordered from the weakest match to the
// strongest.
enum class Match : uint8_t { None, Folded, Exact };

const char* targetKind(const JsonFieldTarget& t) {
  switch (t.index()) {
    case 0:
      return "a string";
    case 1:
      return "an integer";
    case 2:
      return "a number";
    case 4:
      return "a string";
    default:
      return "a boolean";
  }
}

// Receives the parser's events. `depth` counts the open containers that are
// part of the expected shape; containers inside members that no field takes
// are only counted in `skip`.
class Reader {
 public:
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);

  // Either one record (`record`) or a list of them (`next` makes each).
  Reader(const JsonFields* record, const std::function<JsonFields()>* next)
      : record_(record), next_(next) {}

  const std::string& failure() const { return failure_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    switch (here()) {
      case Place::Skipped:
        ++skip_;
        return true;
      case Place::Member:
        if (pending_ >= 0) return wrongType(ec, "an object");
        ++skip_;
        return true;
      case Place::Top:
        if (next_) return fail(ec, "expected an array of objects or null, not an object");
        beginRecord(*record_);
        break;
      case Place::Element:
        beginRecord((*next_)());
        break;
    }
    ++depth_;
    return true;
  }

  bool on_object_end(size_t, json::error_code&) { return endContainer(); }

  bool on_array_begin(json::error_code& ec) {
    switch (here()) {
      case Place::Skipped:
        ++skip_;
        return true;
      case Place::Member:
        if (pending_ >= 0) return wrongType(ec, "an array");
        ++skip_;
        return true;
      case Place::Top:
        if (!next_) return fail(ec, "expected an object, not an array");
        ++depth_;
        return true;
      case Place::Element:
        return notAnElement(ec, "an array");
    }
    return true;
  }

  bool on_array_end(size_t, json::error_code&) { return endContainer(); }

  // A key may arrive in pieces, the last one through on_key. Keys inside a skipped container are
  // dropped, so they cannot change which field is pending.
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    if (!skip_) key_.append(s.data(), s.size());
    return true;
  }

  bool on_key(json::string_view s, size_t, json::error_code&) {
    if (skip_) return true;
    key_.append(s.data(), s.size());
    findField(key_);
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    if (takesString()) str_.append(s.data(), s.size());
    return true;
  }

  bool on_string(json::string_view s, size_t, json::error_code& ec) {
    if (!scalar(ec, "a string")) return false;
    if (pending_ < 0) return true;
    if (!takesString()) return wrongType(ec, "a string");
    str_.append(s.data(), s.size());
    if (auto* opt = std::get_if<std::optional<std::string>*>(&target())) {
      put(*opt, std::move(str_));
    } else {
      put(std::get<std::string*>(target()), std::move(str_));
    }
    str_.clear();
    return true;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    num_.append(s.data(), s.size());
    return true;
  }

  bool on_int64(int64_t i, json::string_view s, json::error_code& ec) {
    std::string text = numberText(s);
    if (!scalar(ec, "a number")) return false;
    if (pending_ < 0) return true;
    if (auto* t = std::get_if<int64_t*>(&target())) {
      put(*t, i);
      return true;
    }
    return toFloat(ec, text, static_cast<double>(i));
  }

  bool on_uint64(uint64_t u, json::string_view s, json::error_code& ec) {
    std::string text = numberText(s);
    if (!scalar(ec, "a number")) return false;
    if (pending_ < 0) return true;
    if (std::holds_alternative<int64_t*>(target())) return outOfRange(ec, text);
    return toFloat(ec, text, static_cast<double>(u));
  }

  bool on_double(double d, json::string_view s, json::error_code& ec) {
    std::string text = numberText(s);
    if (!scalar(ec, "a number")) return false;
    if (pending_ < 0) return true;
    if (std::holds_alternative<int64_t*>(target())) {
      // The parser hands over integers beyond 64 bits as doubles too.
      if (text.find_first_of(".eE") != std::string::npos) {
        return fail(ec, fmt::format("field {} takes an integer, not {}", fieldKey(), text));
      }
      return outOfRange(ec, text);
    }
    return toFloat(ec, text, d);
  }

  bool on_bool(bool b, json::error_code& ec) {
    if (!scalar(ec, "a boolean")) return false;
    if (pending_ < 0) return true;
    auto* t = std::get_if<bool*>(&target());
    if (!t) return wrongType(ec, "a boolean");
    put(*t, b);
    return true;
  }

  bool on_null(json::error_code&) {
    switch (here()) {
      case Place::Top:
        break;  // no record, or no records
      case Place::Element:
        (*next_)();
        ++elements_;
        break;
      case Place::Member:
        pending_ = -1;
        break;  // the field keeps what it holds
      case Place::Skipped:
        break;
    }
    return true;
  }

 private:
  enum class Place { Top, Element, Member, Skipped };

  Place here() const {
    if (skip_) return Place::Skipped;
    if (depth_ == memberDepth()) return Place::Member;
    return depth_ == 0 ? Place::Top : Place::Element;
  }
  size_t memberDepth() const { return next_ ? 2 : 1; }

  bool endContainer() {
    if (skip_) {
      --skip_;
    } else {
      --depth_;
    }
    return true;
  }

  void beginRecord(JsonFields fields) {
    fields_ = std::move(fields);
    quality_.assign(fields_.size(), Match::None);
    pending_ = -1;
    ++elements_;
  }

  void findField(const std::string& key) {
    pending_ = -1;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) {
        pending_ = static_cast<int>(i);
        match_ = Match::Exact;
        return;
      }
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (KeyFoldsTo(key, fields_[i].key)) {
        pending_ = static_cast<int>(i);
        match_ = Match::Folded;
        return;
      }
    }
  }

  const JsonFieldTarget& target() const { return fields_[static_cast<size_t>(pending_)].target; }
  std::string_view fieldKey() const { return fields_[static_cast<size_t>(pending_)].key; }
  bool takesString() const {
    return !skip_ && depth_ == memberDepth() && pending_ >= 0 &&
           (std::holds_alternative<std::string*>(target()) ||
            std::holds_alternative<std::optional<std::string>*>(target()));
  }

  // A member with the exact key outranks a case-folded one whatever their
  // order; between equals the later one wins.
  template <typename T, typename V>
  void put(T* target, V&& value) {
    size_t i = static_cast<size_t>(pending_);
    if (match_ >= quality_[i]) {
      *target = std::forward<V>(value);
      quality_[i] = match_;
    }
    pending_ = -1;
  }

  // Checks that a scalar may stand where it is; leaves `pending_` as the field
  // it goes to (or -1 when nothing takes it).
  bool scalar(json::error_code& ec, const char* kind) {
    switch (here()) {
      case Place::Top:
        return fail(ec, next_ ? fmt::format("expected an array of objects or null, not {}", kind)
                              : fmt::format("expected an object, not {}", kind));
      case Place::Element:
        return notAnElement(ec, kind);
      case Place::Member:
        return true;
      case Place::Skipped:
        pending_ = -1;
        return true;
    }
    return true;
  }

  std::string numberText(json::string_view s) {
    std::string text = std::move(num_);
    num_.clear();
    text.append(s.data(), s.size());
    return text;
  }

  // The parser's own double can be off by a unit in the last place, which
  // would break the writer's round trip, so the text is converted again.
  bool toFloat(json::error_code& ec, const std::string& text, double parsed) {
    if (!std::holds_alternative<double*>(target())) return wrongType(ec, "a number");
    double v = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (err == std::errc::result_out_of_range) {
      if (std::fabs(parsed) > 1) return outOfRange(ec, text);
      v = text.front() == '-' ? -0.0 : 0.0;  // too small for a double: zero
    } else if (err != std::errc() || end != text.data() + text.size()) {
      return fail(ec, fmt::format("field {}: cannot read the number {}", fieldKey(), text));
    }
    put(std::get<double*>(target()), v);
    return true;
  }

  bool outOfRange(json::error_code& ec, const std::string& text) {
    return fail(ec, fmt::format("field {}: the number {} is out of range", fieldKey(), text));
  }
  bool wrongType(json::error_code& ec, const char* kind) {
    return fail(ec,
                fmt::format("field {} takes {}, not {}", fieldKey(), targetKind(target()), kind));
  }
  bool notAnElement(json::error_code& ec, const char* kind) {
    return fail(ec,
                fmt::format("element {} of the list is {}, not an object", elements_ + 1, kind));
  }
  bool fail(json::error_code& ec, std::string message) {
    failure_ = std::move(message);
    ec = json::make_error_code(json::error::syntax);
    return false;
  }

  // Exactly one of these two is set, and it picks the expected shape. Both are borrowed from
  // Read's caller for the length of the parse.
  const JsonFields* record_;
  const std::function<JsonFields()>* next_;
  JsonFields fields_;           // the record being filled
  std::vector<Match> quality_;  // per field: the best match that has set it
  size_t depth_ = 0;
  size_t skip_ = 0;
  size_t elements_ = 0;  // list elements begun so far
  int pending_ = -1;     // the field the next value goes to
  Match match_ = Match::None;
  std::string key_, str_, num_;
  std::string failure_;
};

base::Error readText(std::string_view text, const JsonFields* record,
                     const std::function<JsonFields()>* next) {
  try {
    json::parse_options opt;
    opt.max_depth = kMaxNesting;
    json::basic_parser<Reader> parser(opt, record, next);
    json::error_code ec;
    size_t n = parser.write_some(false, text.data(), text.size(), ec);
    if (!parser.handler().failure().empty()) return base::Error::New(parser.handler().failure());
    if (ec) return base::Error::New(fmt::format("invalid JSON at byte {}: {}", n, ec.message()));
    if (n != text.size()) {
      return base::Error::New(fmt::format("unexpected text after the JSON value at byte {}", n));
    }
    return base::Error::Success();
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

}  // namespace

base::Error ReadJsonRecord(std::string_view text, const JsonFields& fields) {
  return readText(text, &fields, nullptr);
}

base::Error ReadJsonRecordList(std::string_view text, const std::function<JsonFields()>& next) {
  return readText(text, nullptr, &next);
}

bool KeyFoldsTo(std::string_view key, std::string_view want) {
  auto lower = [](unsigned char c) -> unsigned char {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  };
  size_t i = 0, j = 0;
  while (i < key.size() && j < want.size()) {
    unsigned char w = lower(static_cast<unsigned char>(want[j]));
    std::string_view rest = key.substr(i);
    // These two spellings take two or three bytes of key for one byte of want, so i and j may
    // drift apart.
    if (w == 's' && rest.starts_with("\xC5\xBF")) {
      i += 2;
    } else if (w == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      i += 3;
    } else if (lower(static_cast<unsigned char>(key[i])) == w) {
      ++i;
    } else {
      return false;
    }
    ++j;
  }
  // Both must be used up: a key that is only a prefix of want, or longer than it, does not match.
  return i == key.size() && j == want.size();
}

}  // namespace jsontext
