// The writer half of the JSON text rules.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "jsontext/json_text.h"

namespace jsontext {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when its
// first byte does not begin one (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, or cut short).
size_t Utf8SequenceLength(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    // The bounds test comes first, so a sequence cut off by the end of the text gives false and no
    // byte past the end is read.
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  // This read has no bounds check: the caller must pass at least one byte.
  unsigned char b = at(0);
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong (under U+0800); after 0xED one above
    // 0x9F would encode a surrogate.
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // The same narrowing for four bytes: 0xF0 must reach U+10000, and 0xF4 must not pass U+10FFFF.
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char c) {
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

void AppendQuoted(std::string& out, std::string_view s, bool terminalSafe = false) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(s.substr(i));
      if (n == 0) {
        // The terminal-safe lines show such a byte as the text \xHH; the
        // same text here names the same thing, where U+FFFD names nothing.
        if (terminalSafe) {
          out += "\\\\x";
          AppendHexByte(out, c);
        } else {
          out += "\\ufffd";
        }
        ++i;
        continue;
      }
      std::string_view seq = s.substr(i, n);
      unsigned char next = n == 2 ? static_cast<unsigned char>(seq[1]) : 0;
      if (terminalSafe && c == 0xC2 && next <= 0x9F) {
        out += "\\u00";  // a C1 control, which a terminal would act on
        AppendHexByte(out, next);
      } else if (seq == "\xE2\x80\xA8") {
        // U+2028 and U+2029 end a line in JavaScript, so the text could not
        // be pasted into a script as it is.
        out += "\\u2028";
      } else if (seq == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += seq;
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Escaped so the text can sit inside an HTML page unchanged.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20 || (terminalSafe && c == 0x7F)) {
          out += "\\u00";
          AppendHexByte(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

base::Error AppendValue(std::string& out, const JsonFieldTarget& target, bool terminalSafe) {
  if (auto* s = std::get_if<std::string*>(&target)) {
    AppendQuoted(out, **s, terminalSafe);
  } else if (auto* i = std::get_if<int64_t*>(&target)) {
    out += fmt::format("{}", **i);
  } else if (auto* d = std::get_if<double*>(&target)) {
    base::Expected<std::string> num = JsonFormatFloat(**d);
    if (!num) return num.error();
    out += *num;
  } else if (auto* o = std::get_if<std::optional<std::string>*>(&target)) {
    if (**o) {
      AppendQuoted(out, ***o, terminalSafe);
    } else {
      out += "null";
    }
  } else {
    out += *std::get<bool*>(target) ? "true" : "false";
  }
  return base::Error::Success();
}

// One object whose opening bracket is already placed; `indent` is the
// opening's depth in spaces.
base::Error AppendRecord(std::string& out, const JsonFields& fields, size_t indent,
                         bool terminalSafe = false) {
  if (fields.empty()) {
    out += "{}";
    return base::Error::Success();
  }
  out += "{\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    out.append(indent + 2, ' ');
    AppendQuoted(out, fields[i].key);
    out += ": ";
    if (base::Error err = AppendValue(out, fields[i].target, terminalSafe)) {
      return base::Error::Wrap(fmt::format("field {}: ", fields[i].key), err);
    }
    if (i + 1 < fields.size()) out.push_back(',');
    out.push_back('\n');
  }
  out.append(indent, ' ');
  out.push_back('}');
  return base::Error::Success();
}

// Runs `build` and turns a standard exception, such as a failed allocation, into an error. The
// text under construction is local to `build`, so a failure hands no partial text to the caller.
template <typename F>
base::Expected<std::string> Guarded(F&& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

}  // namespace

// Unlike the record writers this is not wrapped in Guarded, so a failed allocation reaches the
// caller as an exception. The reserve fits text that needs no escapes.
std::string JsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

base::Expected<std::string> JsonFormatFloat(double v) {
  if (!std::isfinite(v)) {
    const char* name = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
    return base::Error::New(fmt::format("unsupported value: {}", name));
  }
  // Zero lies below the 1e-6 bound of the plain layout, so without this line it would come out as
  // 0e+0.
  if (v == 0) return std::string(std::signbit(v) ? "-0" : "0");

  // The shortest digits that read back as `v`, as d.ddde±x; they are then
  // laid out plain or with an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return base::Error::New("cannot format a number");
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  // Dropping the point leaves bare digits: 1.25e+02 gives "125", with 2 as the exponent.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // to_chars writes no terminating zero, hence the copy into a string for atoi, which also copes
  // with the sign and padding of "+02" or "-07".
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  double mag = std::fabs(v);
  if (mag >= 1e-6 && mag < 1e21) {
    // With digits "125", exponent -3 gives point -2 and 0.00125, exponent 1 gives point 2 and
    // 12.5, and exponent 4 gives point 5 and 12500.
    int point = exp + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<size_t>(point - n), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(point));
      out.push_back('.');
      out += digits.substr(static_cast<size_t>(point));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  // The exponent is printed anew to lose to_chars' zero padding: 1e-07 becomes 1e-7. The sign is
  // written separately, so the number itself must be absolute.
  out += fmt::format("e{}{}", exp < 0 ? '-' : '+', std::abs(exp));
  return out;
}

base::Expected<std::string> WriteJsonRecord(const JsonFields& fields) {
  return Guarded([&]() -> base::Expected<std::string> {
    std::string out;
    if (base::Error err = AppendRecord(out, fields, 0)) return err;
    return out;
  });
}

base::Expected<std::string> WriteJsonRecordList(const std::vector<JsonFields>& records) {
  if (records.empty()) return std::string("null");
  JsonListWriter list;
  for (const JsonFields& r : records) {
    if (base::Error err = AddJsonListRecord(list, r)) return err;
  }
  EndJsonList(list);
  return std::move(list.Text);
}

base::Error AddJsonListRecord(JsonListWriter& list, const JsonFields& record) {
  auto text = Guarded([&]() -> base::Expected<std::string> {
    std::string out = list.Records == 0 ? "[\n" : ",\n";
    out.append(list.Style.Indent + 2, ' ');
    if (base::Error err =
            AppendRecord(out, record, list.Style.Indent + 2, list.Style.TerminalSafe)) {
      return err;
    }
    return out;
  });
  if (!text) return base::Error::Wrap(fmt::format("record {}: ", list.Records + 1), text.error());
  list.Text += *text;
  ++list.Records;
  return base::Error::Success();
}

void EndJsonList(JsonListWriter& list) {
  if (list.Records == 0) {
    list.Text += "[]";
    return;
  }
  list.Text.push_back('\n');
  list.Text.append(list.Style.Indent, ' ');
  list.Text.push_back(']');
}

}  // namespace jsontext
