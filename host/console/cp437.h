// Code page 437: the byte set of every text the reporter holds and of its built-in font.
#pragma once

#include <cstdint>

namespace zok {

// The Unicode character that byte b shows in the VGA font (0x01 is the smiling face, 0xDB the full block).
char32_t cp437_to_unicode(std::uint8_t b);

// The byte of a typed Unicode character, or -1 when code page 437 lacks it. Control characters below 32
// map to themselves.
int unicode_to_cp437(char32_t c);

}  // namespace zok
