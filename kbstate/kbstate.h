// The keyboard shift-state byte: the one piece of machine state the lock-key
// commands act on. Only kbstate/ touches it; commands see a plain byte.
#pragma once

#include <stdint.h>

// Where the PC BIOS keeps the byte, in real-mode memory (linear 0x417).
inline constexpr uint16_t SHIFT_STATE_SEGMENT = 0x0040;
inline constexpr uint16_t SHIFT_STATE_OFFSET = 0x0017;

// The byte's bits, as the BIOS defines them. The commands use Caps Lock,
// Num Lock and Right Shift by value; the host's layers map all of them.
inline constexpr uint8_t INSERT_ON = 0x80;
inline constexpr uint8_t CAPS_LOCK_ON = 0x40;
inline constexpr uint8_t NUM_LOCK_ON = 0x20;
inline constexpr uint8_t SCROLL_LOCK_ON = 0x10;
inline constexpr uint8_t ALT_DOWN = 0x08;
inline constexpr uint8_t CTRL_DOWN = 0x04;
inline constexpr uint8_t LEFT_SHIFT_DOWN = 0x02;
inline constexpr uint8_t RIGHT_SHIFT_DOWN = 0x01;
// The three locks, which a host's layers set; the rest are held keys and
// Insert, which a program there cannot set.
inline constexpr uint8_t LOCKS_ON = CAPS_LOCK_ON | NUM_LOCK_ON | SCROLL_LOCK_ON;

// One one-byte transfer each. Neither can fail as far as a command is
// concerned: a platform that cannot reach the byte ends the process itself.
uint8_t read_shift_state();
void write_shift_state(uint8_t value);

// Held around a read and the write that follows it, so that nothing else
// (the keyboard handler, another process) changes the byte in between and has
// its change undone by the write.
// It holds nothing itself: DOS keeps the saved flags on the stack, the host
// its open file or display in the chosen layer.
class shift_state_guard {
public:
    shift_state_guard();
    ~shift_state_guard();
    shift_state_guard(const shift_state_guard&) = delete;
    shift_state_guard& operator=(const shift_state_guard&) = delete;
};
