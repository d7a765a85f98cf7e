/*
 * Converts text between the probe's Latin-1, the locale's encoding and UTF-8, and writes control
 * characters as visible escapes so that they do not act on a terminal. useLocaleEncoding sets the
 * file-wide encoding and codeset that the conversions branch on, so it has to run before them.
 * Locales other than UTF-8 and Latin-1 go through iconv. For probe text going out shownText
 * escapes and converts, and latin1FromLocale followed by unescapeControls takes such text back in.
 */
#include "TerminalText.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kerrova::cli {

namespace {

enum class Encoding { Utf8, Latin1, Other };

// Until useLocaleEncoding runs, plain ASCII is assumed, in which 0xe9 has no form and is shown as
// \xe9.
std::string codeset = "ANSI_X3.4-1968";
Encoding encoding = Encoding::Other;

constexpr const char* kLatin1 = "ISO-8859-1";

std::string hexEscape(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", value & 0xffu);
    return buffer;
}

// One conversion through iconv; nothing when a character has no form in `to`.
std::optional<std::string> convert(std::string_view text, const char* to, const char* from) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::vector<char> in(text.begin(), text.end());
    std::string out;
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t n = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // E2BIG only means the 256-byte buffer is full: its content was appended, and the next
        // round goes on from inPtr. An invalid or cut-off character ends the conversion with
        // nothing.
        if (n == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
        // iconv may count a character it could not map exactly as "irreversible".
        if (n != static_cast<size_t>(-1) && n > 0) {
            ok = false;
            break;
        }
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// The length of the UTF-8 sequence starting at text[i], 0 when it is not a sound one.
size_t utf8Length(std::string_view text, size_t i, unsigned& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned c = byte(i);
    size_t length = c < 0x80             ? 1
                    : (c & 0xe0) == 0xc0 ? 2
                    : (c & 0xf0) == 0xe0 ? 3
                    : (c & 0xf8) == 0xf0 ? 4
                                         : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // Removes the length bits of the lead byte. For 0xc3 0xa9 the mask is 0x1f, leaving 3, and the
    // loop makes 3 * 64 + 0x29 = 0xe9.
    codePoint = length == 1 ? c : c & (0x7fu >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3f);
    }
    // Each length has a smallest code point, so a needlessly long spelling is refused: 0xc0 0xaf
    // would give 0x2f, below 0x80. Surrogates and values past 0x10ffff are refused as well.
    static const unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10ffff ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

// setlocale must come first, as nl_langinfo answers for the locale in force.
void useLocaleEncoding() {
    std::setlocale(LC_CTYPE, "");
    codeset = ::nl_langinfo(CODESET);
    encoding = codeset == "UTF-8"   ? Encoding::Utf8
               : codeset == kLatin1 ? Encoding::Latin1
                                    : Encoding::Other;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Doubled so that unescapeControls can tell a real backslash from the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += hexEscape(c);
        } else if (encoding == Encoding::Latin1 && c >= 0x80 && c < 0xa0) {
            out += hexEscape(c);
        } else if (encoding == Encoding::Utf8 && c >= 0x80) {
            // A C1 character is a control too (0x9b starts a sequence on some
            // terminals); a broken sequence is shown byte by byte.
            unsigned codePoint = 0;
            const size_t length = utf8Length(text, i, codePoint);
            if (length == 0) {
                out += hexEscape(c);
            } else {
                if (codePoint < 0xa0)
                    out += hexEscape(codePoint);
                else
                    out.append(text.substr(i, length));
                // Skips the continuation bytes; the loop's ++i moves past the last one.
                i += length - 1;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string shownText(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += escapeControls(std::string_view(&ch, 1));
        } else if (c < 0xa0) {
            // A C1 control has no printable form in any encoding.
            out += hexEscape(c);
        } else if (encoding == Encoding::Latin1) {
            out += ch;
        } else if (encoding == Encoding::Utf8) {
            // 0xe9 becomes 0xc3 0xa9: the top two bits go into the first byte, the low six into
            // the second.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (auto local = convert(std::string_view(&ch, 1), codeset.c_str(), kLatin1)) {
            out += *local;
        } else {
            out += hexEscape(c);
        }
    }
    return out;
}

std::string shownFileName(std::string_view name) {
    return escapeControls(name);
}

std::optional<std::string> latin1FromLocale(std::string_view text) {
    if (encoding == Encoding::Latin1) return std::string(text);
    if (encoding == Encoding::Utf8) {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            unsigned codePoint = 0;
            const size_t length = utf8Length(text, i, codePoint);
            // One character outside Latin-1 or one broken sequence refuses the whole text, so no
            // shortened text comes back.
            if (length == 0 || codePoint > 0xff) return std::nullopt;
            out += static_cast<char>(codePoint);
            i += length;
        }
        return out;
    }
    return convert(text, kLatin1, codeset.c_str());
}

// Has no failure result: text that cannot be converted comes back as its original bytes, which
// then need not be valid UTF-8.
std::string utf8FromLocale(std::string_view text) {
    if (encoding == Encoding::Utf8) return std::string(text);
    if (encoding == Encoding::Latin1)
        return convert(text, "UTF-8", kLatin1).value_or(std::string(text));
    return convert(text, "UTF-8", codeset.c_str()).value_or(std::string(text));
}

bool localeIsUtf8() {
    return encoding == Encoding::Utf8;
}

// Reverses the escapes shownText writes. \xe9 gives 14 * 16 + 9 = 233 as a single byte, so the
// result is Latin-1, not UTF-8.
std::string unescapeControls(std::string_view text) {
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to pair with and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else {
            // An unknown escape keeps its backslash, and the next round copies the character after
            // it: \q stays \q.
            out += text[i];
        }
    }
    return out;
}

}  // namespace kerrova::cli
