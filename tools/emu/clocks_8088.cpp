#include "clocks_8088.h"

namespace mini_dos {

namespace {

constexpr unsigned word_on_8088 = 4;

bool segment_prefix(std::uint8_t byte)
{
    return byte == 0x26 || byte == 0x2e || byte == 0x36 || byte == 0x3e;
}

// Register to register (ModRM mod 11): the only form of these the table knows.
bool registers_only(std::uint8_t modrm)
{
    return modrm >> 6 == 3;
}

} // namespace

bool conditional_jump(const std::uint8_t* code)
{
    while (segment_prefix(*code))
        ++code;
    return (*code >= 0x70 && *code <= 0x7f) || (*code >= 0xe0 && *code <= 0xe3);
}

std::optional<unsigned> clocks_8088(const std::uint8_t* code, bool taken)
{
    unsigned prefixes = 0;
    for (; segment_prefix(*code); ++code)
        prefixes += 2;
    const std::uint8_t op = code[0];
    const std::uint8_t modrm = code[1];
    const unsigned low = op & 7;
    std::optional<unsigned> clocks;
    if (op < 0x40 && low <= 3 && registers_only(modrm))
        clocks = 3;  // add, or, adc, sbb, and, sub, xor, cmp between registers
    else if (op < 0x40 && (low == 4 || low == 5))
        clocks = 4;  // the same with AL or AX and an immediate
    else if (op < 0x20 && (low == 6))
        clocks = 10 + word_on_8088;  // push of a segment register
    else if (op < 0x20 && (low == 7))
        clocks = 8 + word_on_8088;  // pop of a segment register
    else if (op >= 0x40 && op <= 0x4f)
        clocks = 2;  // inc, dec of a word register
    else if (op >= 0x50 && op <= 0x57)
        clocks = 11 + word_on_8088;
    else if (op >= 0x58 && op <= 0x5f)
        clocks = 8 + word_on_8088;
    else if (op >= 0x70 && op <= 0x7f)
        clocks = taken ? 16 : 4;
    else if (op >= 0x80 && op <= 0x83 && registers_only(modrm))
        clocks = 4;
    else if ((op == 0x88 || op == 0x8a || op == 0x8c || op == 0x8e) && registers_only(modrm))
        clocks = 2;
    else if ((op == 0x89 || op == 0x8b) && registers_only(modrm))
        clocks = 2;
    else if (op >= 0x90 && op <= 0x97)
        clocks = 3;
    else if (op == 0x9c)
        clocks = 10 + word_on_8088;
    else if (op == 0x9d)
        clocks = 8 + word_on_8088;
    else if (op == 0xa0 || op == 0xa2)
        clocks = 10;
    else if (op == 0xa1 || op == 0xa3)
        clocks = 10 + word_on_8088;
    else if (op == 0xa8 || op == 0xa9)
        clocks = 4;
    else if (op >= 0xb0 && op <= 0xbf)
        clocks = 4;
    else if (op == 0xcd)
        clocks = 51 + 5 * word_on_8088;  // three words pushed, the vector's two read
    else if (op == 0xeb || op == 0xe9)
        clocks = 15;
    else if ((op == 0xf6 || op == 0xf7) && registers_only(modrm) && (modrm >> 3 & 7) >= 2
             && (modrm >> 3 & 7) <= 3)
        clocks = 3;  // not, neg
    else if (op >= 0xf8 && op <= 0xfd)
        clocks = 2;  // clc, stc, cli, sti, cld, std
    if (!clocks)
        return std::nullopt;
    return *clocks + prefixes;
}

} // namespace mini_dos
