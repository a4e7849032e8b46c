/*
 * Builds the quoted form in one pass, closing and reopening single quotes around each control
 * byte; the pieces touch, so a shell joins them into one word.
 */
#include "shown_name.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace blockpack::tool {
namespace {

bool is_control(char c) {
    // Where plain char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and
    // pass for control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The escape that $'...' reads back as `c`.
std::string escape(char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            return octal;
        }
    }
}

}  // namespace

std::string shown_name(const std::string &name, int fd) {
    if (std::none_of(name.begin(), name.end(), is_control) || isatty(fd) != 1) return name;
    std::string shown;
    bool quoted = false;  // inside '...'
    for (const char c : name) {
        if (is_control(c)) {
            if (quoted) shown += '\'';
            quoted = false;
            shown += "$'" + escape(c) + "'";
            continue;
        }
        if (!quoted) shown += '\'';
        quoted = true;
        // Nothing can be escaped inside '...', so a quote ends the run, adds \' and reopens it,
        // which leaves `quoted` true.
        shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    if (quoted) shown += '\'';
    return shown;
}

}  // namespace blockpack::tool
