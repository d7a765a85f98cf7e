#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kerrova::cli {

// Everything kerrova-cli prints that came from a probe, an image file or a file name
// goes through here: a control character in it must neither recolour the terminal
// nor forge a line of its own.

// Takes the encoding of the user's locale (LC_CTYPE from the environment); the
// program calls it once at its start, before anything is printed or converted.
void useLocaleEncoding();

// The text with every control character written out: \n, \r, \t, and \xHH for the
// others (DEL and, in a UTF-8 text, the C1 characters included); a backslash becomes
// \\ so that an escape cannot be forged either. The one escaping function.
std::string escapeControls(std::string_view text);

// Probe text (Latin-1) as it is printed: converted to the locale's encoding, control
// characters escaped; a character the locale cannot show is written \xHH.
std::string shownText(std::string_view latin1);

// A file name (or a message holding one, or other text typed by the user) as it is
// printed: its bytes are already in the locale's encoding.
std::string shownFileName(std::string_view name);

// Text typed by the user (in the locale's encoding) as the probe holds it: Latin-1.
// Empty when a character has no Latin-1 form or the text is not valid in the
// locale's encoding.
std::optional<std::string> latin1FromLocale(std::string_view text);

// Text typed by the user (in the locale's encoding) as UTF-8, for JSON: unchanged
// under a UTF-8 locale; a byte that does not convert stays as it is (and JSON output
// then shows it as U+FFFD).
std::string utf8FromLocale(std::string_view text);

// True when the locale's encoding is UTF-8.
bool localeIsUtf8();

// Undoes escapeControls: \\, \n, \r, \t and \xHH; anything else stays as it is.
std::string unescapeControls(std::string_view text);

}  // namespace kerrova::cli
