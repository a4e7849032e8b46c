// Quoting or replacing the bytes of a name that must not reach a terminal raw.
#include "shown_name.h"

#include <unistd.h>

#include <cstdio>

namespace blockpack::tool {
namespace {

// Walks `name` once: `keep(offset, length)` for each whole UTF-8 character
// that is safe to show, `replace(byte)` for each other byte. Returns whether
// any byte was replaced.
template <typename Keep, typename Replace>
bool split_name(const std::string &name, Keep keep, Replace replace) {
    bool replaced = false;
    // The loop header has no step because each branch advances by what it consumed.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Maps a lead byte to its character's length: 0xC3 gives 2, 0xE2 gives 3. Zero marks bytes
        // that cannot start a character: 0x80 to 0xBF continue one, 0xC0 and 0xC1 would be
        // overlong, and 0xF5 upwards lies beyond Unicode.
        const std::size_t length = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        // The bounds test keeps the loop below from reading past the end when a name stops in
        // mid-character.
        bool whole = length > 0 && i + length <= name.size();
        for (std::size_t k = 1; whole && k < length; ++k) whole = continues_character(name[i + k]);
        // Besides the ASCII controls this catches U+0080 to U+009F, encoded as 0xC2 and a byte
        // below 0xA0. Testing `whole` first ensures that the second byte exists.
        const bool control =
            c < 0x20 || c == 0x7F || (c == 0xC2 && whole && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (whole && !control) {
            keep(i, length);
            i += length;
        } else {
            // Only one byte is given up, so the scan resumes right after it: 0xE2 followed by "A"
            // replaces 0xE2 and keeps the "A".
            replace(name[i]);
            replaced = true;
            ++i;
        }
    }
    return replaced;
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
            // The cast keeps a negative char from being widened into a long octal number; 0x1B
            // becomes \033.
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            return octal;
        }
    }
}

}  // namespace

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string quoted_name(const std::string &name) {
    std::string shown;
    bool quoted = false;  // inside '...'
    const bool replaced = split_name(
        name,
        [&](std::size_t offset, std::size_t length) {
            if (!quoted) shown += '\'';
            quoted = true;
            if (name[offset] == '\'') {
                // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
                // one added and a new one opened.
                shown += "'\\''";
            } else {
                shown.append(name, offset, length);
            }
        },
        [&](char c) {
            if (quoted) shown += '\'';
            quoted = false;
            shown += "$'" + escape(c) + "'";
        });
    // The quoted form is built for every name but used only if a byte was replaced, so a name with
    // mere spaces comes back unchanged. With a newline between a and b the result is 'a'$'\n''b'.
    if (!replaced) return name;
    if (quoted) shown += '\'';
    return shown;
}

std::string quoted_argument(const std::string &word) {
    const std::string quoted = quoted_name(word);
    return quoted == word ? "'" + word + "'" : quoted;
}

std::string shown_name(const std::string &name, int fd) { return isatty(fd) == 1 ? quoted_name(name) : name; }

// Each replaced byte becomes one '?', so the result has as many bytes as the name.
std::string name_with_replacements(const std::string &name) {
    std::string out;
    (void)split_name(
        name, [&](std::size_t offset, std::size_t length) { out.append(name, offset, length); },
        [&](char) { out += '?'; });
    return out;
}

}  // namespace blockpack::tool
