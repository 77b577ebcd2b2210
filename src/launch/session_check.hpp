// The test that a session text is only data. The game runs the session file
// as Lua, and in an online battle the text comes from another player, so
// nothing that could run code may pass.
#pragma once

#include <string_view>

namespace tarn {

// True when TEXT is a plain game configuration: it passes both readings below.
bool check_plain_session(std::string_view text);

namespace session_check {

inline constexpr size_t kMaxSessionBytes = 199'999;

// The long-standing word test: after byte-order marks, at most 199,999 bytes;
// "--" comment lines left out; it begins with "GameConfig = {"; outside
// single-quoted strings no "..", no parenthesis and none of the words that
// reach the system (os, io, debug, dofile, require, ...).
bool passes_word_test(std::string_view text);

// A real reading as Lua: the text is nothing but statements NAME = TABLE,
// where a table holds only literals (strings, numbers, true, false, nil and
// nested tables) under names or bracketed literal keys. Comments are line
// comments only; anything whose meaning differs between Lua versions (long
// brackets, a lone carriage return, a line break escaped by "\" + CR) is refused.
bool is_data_only_lua(std::string_view text);

// True when WORD can stand as a table key NAME = ... and pass both readings:
// a Lua name (letters, digits and "_", not starting with a digit) that is
// neither a Lua keyword nor one of the words the word test refuses.
bool is_plain_name(std::string_view word);

}  // namespace session_check
}  // namespace tarn
