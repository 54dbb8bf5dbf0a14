// The one reader of IPv4 addresses written as four dotted numbers, for every
// text that may hold one: a server address typed or listed, a LAN answer, the
// local server's --bind. Each part is one to three decimal digits of 0..255
// (a leading zero is still decimal: "010" is ten), and nothing may follow the
// fourth. A text that passes is an address and needs no name lookup.
//
// Threads: any (pure).
#pragma once

#include <cstdint>

// True for "A.B.C.D" exactly; `network_order` then holds A in its first byte
// in memory (untouched otherwise).
bool dotted_quad_parse(const char* text, uint32_t& network_order);
