// SPDX-License-Identifier: MIT
#include <cstdio>

#include "checkcontext.h"
#include "settingscheck.h"

// How the messages of koraxctl show bytes that cannot be seen: blanks at the ends, control bytes, a
// byte-order mark, and bytes that are not UTF-8.
namespace koraxctl {

namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned minimum;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string showInvisible(const std::string& bytes)
{
    const std::size_t first = bytes.find_first_not_of(' ');
    const std::size_t leading = first == std::string::npos ? bytes.size() : first;
    const std::size_t trailing = first == std::string::npos ? 0 : bytes.size() - 1 - bytes.find_last_not_of(' ');
    std::string shown;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char ch = static_cast<unsigned char>(bytes[i]);
        if (ch == ' ' && (i < leading || i >= bytes.size() - trailing)) {
            shown += "<SP>";
        } else if (ch == '\t') {
            shown += "<TAB>";
        } else if (ch == '\r') {
            shown += "<CR>";
        } else if (ch == '\n') {
            shown += "<LF>";
        } else if (bytes.compare(i, ByteOrderMark.size(), ByteOrderMark) == 0) {
            shown += "<BOM>";
            i += ByteOrderMark.size();
            continue;
        } else if (ch < 0x20 || ch == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "<x%02X>", ch);
            shown += code;
        } else {
            const std::size_t length = utf8Length(bytes, i);
            if (length == 0) {
                char code[8];
                std::snprintf(code, sizeof code, "<x%02X>", ch);
                shown += code;
                ++i;
                continue;
            }
            shown.append(bytes, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return shown;
}

}  // namespace koraxctl
