#include "base/json_encode.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>

#include "base/hex.h"
#include "base/utf8.h"

namespace qb::base {

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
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
        default:
          // <, > and & are escaped so that a reply can never be read as markup.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            appendHexByte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A length of 0 is taken to mean that no valid UTF-8 sequence starts here.
    const std::size_t length = utf8SequenceLength(s.substr(i));
    if (length == 0) {
      // One replacement per bad byte; the next byte is examined afresh.
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = s.substr(i, length);
    // U+2028 and U+2029 end a line in JavaScript source.
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
}

namespace {

// Shortest text that reads back as the same double: plain decimals for magnitudes from 1e-6
// up to 1e21, exponent form outside, with a negative exponent's leading zero dropped ("1e-7").
void appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  const double magnitude = std::fabs(v);
  // Zero stays in fixed form and prints as "0"; with no precision given, to_chars writes the
  // shortest text that reads back as the same double.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (exponent) {
    const std::size_t e = text.find('e');
    // Only a two-digit negative exponent with a leading zero is shortened: "1e-07" becomes "1e-7",
    // while "1e+21" and "1e-100" stay as they are.
    if (e != std::string::npos && text.size() - e == 4 && text[e + 1] == '-' && text[e + 2] == '0')
      text.erase(e + 2, 1);
  }
  out += text;
}

void appendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      // Both integer kinds go out as plain decimal text, never as doubles, so large values keep
      // every digit.
      out += std::to_string(value.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case boost::json::kind::double_:
      appendDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      appendJSONString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      // Members go out in the order the object stores them, separated by commas, with no blanks.
      for (const auto& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, member.key());
        out += ':';
        appendValue(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string encodeJSON(const boost::json::value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

}  // namespace qb::base
