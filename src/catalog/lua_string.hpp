// A quoted Lua string's text as the game's Lua reads it, for the catalog's
// readers of map scripts and mod_info.lua: one reader, so a title reads the
// same on a map's card and in a mod's entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// What the byte of a decimal escape ("\233") becomes in the text: map scripts
// are read as Latin-1, so it is the character of that number; mod_info.lua
// is read as UTF-8, so it joins the bytes around it (a byte that makes no
// UTF-8 there becomes U+FFFD, as it would in the file itself).
enum class EscapedBytes { latin1, utf8 };

// The text between the quotes of a quoted Lua string, its escapes read as
// Lua reads them: \a \b \f \n \r \t \v, \\ \" \', a backslash before a line
// break (one line feed; CR LF and LF CR are one break), and \ddd (one to
// three decimal digits, at most 255). Nothing when the string is one the
// reader won't take: another escape (Lua versions disagree on those), a
// decimal escape above 255, a line break with no backslash before it, or a
// backslash at the end. One pass, no recursion.
std::optional<std::string> read_lua_quoted(std::u32string_view body, EscapedBytes bytes);

}  // namespace tarn
