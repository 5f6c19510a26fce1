// lib/ctype.cpp: the ISO 8859-1 class table.
#include "lib/ctype.h"

namespace velmora {
namespace {

// clang-format off
constexpr unsigned char U = CTYPE_UPPER, L = CTYPE_LOWER, D = CTYPE_DIGIT, C = CTYPE_CNTRL,
                        P = CTYPE_PUNCT, S = CTYPE_SPACE, X = CTYPE_XDIGIT, SP = CTYPE_HARD_SPACE;

}  // namespace

const unsigned char _ctype[256] = {
    C, C, C, C, C, C, C, C,  // 0x00
    C, C|S, C|S, C|S, C|S, C|S, C, C,  // 0x08
    C, C, C, C, C, C, C, C,  // 0x10
    C, C, C, C, C, C, C, C,  // 0x18
    S|SP, P, P, P, P, P, P, P,  // 0x20
    P, P, P, P, P, P, P, P,  // 0x28
    D, D, D, D, D, D, D, D,  // 0x30
    D, D, P, P, P, P, P, P,  // 0x38
    P, U|X, U|X, U|X, U|X, U|X, U|X, U,  // 0x40
    U, U, U, U, U, U, U, U,  // 0x48
    U, U, U, U, U, U, U, U,  // 0x50
    U, U, U, P, P, P, P, P,  // 0x58
    P, L|X, L|X, L|X, L|X, L|X, L|X, L,  // 0x60
    L, L, L, L, L, L, L, L,  // 0x68
    L, L, L, L, L, L, L, L,  // 0x70
    L, L, L, P, P, P, P, C,  // 0x78
    0, 0, 0, 0, 0, 0, 0, 0,  // 0x80
    0, 0, 0, 0, 0, 0, 0, 0,  // 0x88
    0, 0, 0, 0, 0, 0, 0, 0,  // 0x90
    0, 0, 0, 0, 0, 0, 0, 0,  // 0x98
    S|SP, P, P, P, P, P, P, P,  // 0xA0
    P, P, P, P, P, P, P, P,  // 0xA8
    P, P, P, P, P, P, P, P,  // 0xB0
    P, P, P, P, P, P, P, P,  // 0xB8
    U, U, U, U, U, U, U, U,  // 0xC0
    U, U, U, U, U, U, U, U,  // 0xC8
    U, U, U, U, U, U, U, P,  // 0xD0
    U, U, U, U, U, U, U, L,  // 0xD8
    L, L, L, L, L, L, L, L,  // 0xE0
    L, L, L, L, L, L, L, L,  // 0xE8
    L, L, L, L, L, L, L, P,  // 0xF0
    L, L, L, L, L, L, L, L,  // 0xF8
};
// clang-format on

}  // namespace velmora
