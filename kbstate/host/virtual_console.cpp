// The byte on the Linux virtual console on standard input: its locks are
// the console's lock flags, its held keys the kernel's shift state, as the
// tables below map them; Insert has no counterpart and reads 0. The
// default flags, which a reset returns to, are written back as read, and
// held keys cannot be set by a program: a write leaves them as they are.
#include "kbstate/host/host_layer.h"

#include "output/host/report.h"
#include "kbstate/kbstate.h"

#include <errno.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The byte's locks and the kernel's, both ways.
struct lock_bit {
    uint8_t byte;
    unsigned char kernel;
};
constexpr lock_bit lock_bits[] = {
    {CAPS_LOCK_ON, K_CAPSLOCK},
    {NUM_LOCK_ON, K_NUMLOCK},
    {SCROLL_LOCK_ON, K_SCROLLLOCK},
};

// The shift state (TIOCLINUX 6) by key. Left and Right Shift only where
// the keymap binds the two apart: a plain KG_SHIFT cannot tell which, and
// reads as neither.
struct held_key {
    uint8_t byte;
    int kernel_bit;  // KG_*
};
constexpr held_key held_keys[] = {
    {ALT_DOWN, KG_ALT},
    {CTRL_DOWN, KG_CTRL},
    {CTRL_DOWN, KG_CTRLL},
    {CTRL_DOWN, KG_CTRLR},
    {LEFT_SHIFT_DOWN, KG_SHIFTL},
    {RIGHT_SHIFT_DOWN, KG_SHIFTR},
};

// A graphical session on the console keeps the locks itself, and what the
// kernel holds for the console is not what the user sees. It turns the
// keyboard off (K_OFF), or puts the console in graphics mode and reads the
// keyboard raw (K_RAW, K_MEDIUMRAW), as Xorg's kbd driver does. A raw
// keyboard on a text console is a program of the console's own, and its
// locks are still the kernel's. False where it can tell, with errno set.
bool keyboard_held(bool& held)
{
    int keyboard = 0;
    if (ioctl(STDIN_FILENO, KDGKBMODE, &keyboard) != 0)
        return false;
    int display = KD_TEXT;
    if (keyboard != K_OFF && ioctl(STDIN_FILENO, KDGETMODE, &display) != 0)
        return false;
    const bool raw = keyboard == K_RAW || keyboard == K_MEDIUMRAW;
    held = keyboard == K_OFF || (display == KD_GRAPHICS && raw);
    return true;
}

void check_keyboard_mode(const char* console)
{
    bool held = false;
    if (!keyboard_held(held))
        fail_on("cannot read the keyboard and display modes of", console, strerror(errno));
    if (held)
        fail_on("cannot use", console, "its keyboard is held by a graphical session");
}

unsigned char kernel_flags(const char* console)
{
    char flags = 0;
    if (ioctl(STDIN_FILENO, KDGKBLED, &flags) != 0)
        fail_on("cannot read the locks of", console, strerror(errno));
    return static_cast<unsigned char>(flags);
}

// The kernel tells the shift state only to the console's own session, or to
// CAP_SYS_ADMIN: elsewhere the held keys read as none held, which changes
// nothing a command does, since a write leaves them alone.
uint8_t held_bits()
{
    char shift_state[2] = {TIOCL_GETSHIFTSTATE, 0};
    if (ioctl(STDIN_FILENO, TIOCLINUX, shift_state) != 0)
        return 0;
    const auto state = static_cast<unsigned char>(shift_state[0]);
    uint8_t bits = 0;
    for (const held_key& key : held_keys)
        if (state & (1u << key.kernel_bit))
            bits |= key.byte;
    return bits;
}

uint8_t lock_byte(unsigned char flags)
{
    uint8_t bits = 0;
    for (const lock_bit& lock : lock_bits)
        if (flags & lock.kernel)
            bits |= lock.byte;
    return bits;
}

uint8_t virtual_console_read(const char* console)
{
    check_keyboard_mode(console);
    return static_cast<uint8_t>(lock_byte(kernel_flags(console)) | held_bits());
}

// The kernel has no way to change one lock alone: the flags are read and
// set whole. So the changed locks are worked out first, and the two ioctls
// run back to back; a key the user presses between the command's read and
// this write is kept, one that lands between these two ioctls is not.
void virtual_console_write(const char* console, uint8_t value, uint8_t changed)
{
    unsigned char set = 0;
    unsigned char cleared = 0;
    for (const lock_bit& lock : lock_bits) {
        if (changed & lock.byte)
            ((value & lock.byte) ? set : cleared) |= lock.kernel;
    }
    check_keyboard_mode(console);
    // Written even when nothing differs, as a command's write always is: the
    // high nibble, the default flags, goes back as read.
    const unsigned char flags = static_cast<unsigned char>((kernel_flags(console) & ~cleared) | set);
    if (ioctl(STDIN_FILENO, KDSKBLED, static_cast<unsigned long>(flags)) == 0)
        return;
    if (errno == EPERM)
        fail_on("cannot set the locks of", console,
                "it must be this program's controlling terminal, or the program needs CAP_SYS_TTY_CONFIG");
    fail_on("cannot set the locks of", console, strerror(errno));
}

// Nothing can hold the kernel's keyboard handler off: the write's
// changed-locks-only rule is what keeps a user's key.
void virtual_console_hold(const char*)
{
}

void virtual_console_release(const char*)
{
}

} // namespace

const host_layer virtual_console_layer = {virtual_console_read, virtual_console_write, virtual_console_hold,
                                          virtual_console_release};

bool virtual_console_on_stdin()
{
    // The test the kernel's console tools use: only a console has a
    // keyboard type.
    char type = 0;
    return isatty(STDIN_FILENO) && ioctl(STDIN_FILENO, KDGKBTYPE, &type) == 0
           && (type == KB_101 || type == KB_84);
}

bool virtual_console_held()
{
    bool held = false;
    return keyboard_held(held) && held;
}
