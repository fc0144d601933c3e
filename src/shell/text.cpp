#include "text.hpp"

#include <fmt/format.h>

namespace hvn {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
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
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

} // namespace hvn
