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

// What a backslash before a character Lua gives no meaning (\q, \m) is.
// The game's Lua (5.1) reads it as that character, so text reads so
// (`character`). A Windows path written with single backslashes
// ('\maps\Duel\Duel_save.lua') is full of them, and its backslashes are the
// path's: a path refuses them (`refused`) and its reader keeps it as written.
enum class UnknownEscapes { character, refused };

// The text between the quotes of a quoted Lua string, its escapes read as
// Lua 5.1 reads them: \a \b \f \n \r \t \v, \\ \" \', a backslash before a
// line break (one line feed; CR LF and LF CR are one break), \ddd (one to
// three decimal digits, at most 255) and any other escape as UNKNOWN says.
// Nothing when the string is one the reader won't take: a decimal escape
// above 255, a line break with no backslash before it, a backslash at the
// end, or an unknown escape that UNKNOWN refuses. One pass, no recursion.
std::optional<std::string> read_lua_quoted(std::u32string_view body, EscapedBytes bytes,
                                           UnknownEscapes unknown = UnknownEscapes::character);

}  // namespace tarn
