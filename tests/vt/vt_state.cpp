// The tests' hands on a virtual console, the one on standard input: its
// lock flags as the kernel holds them (KDGKBLED's byte: default flags in
// the high nibble, 4 Caps, 2 Num, 1 Scroll), and its keyboard mode.
//   vt_state flags            prints the flags, two hex digits
//   vt_state flags HEX        sets them
//   vt_state mode             prints the mode: raw xlate mediumraw unicode off
//   vt_state mode NAME        sets it
//   vt_state display          prints the display mode: text graphics
//   vt_state display NAME     sets it
#include <linux/kd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

namespace {

const char* const mode_names[] = {"raw", "xlate", "mediumraw", "unicode", "off"};
constexpr int mode_values[] = {K_RAW, K_XLATE, K_MEDIUMRAW, K_UNICODE, K_OFF};

int failed(const char* what)
{
    perror(what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "flags") == 0) {
        if (argc == 2) {
            char flags = 0;
            if (ioctl(0, KDGKBLED, &flags) != 0)
                return failed("KDGKBLED");
            printf("%02x\n", static_cast<unsigned char>(flags));
            return 0;
        }
        if (ioctl(0, KDSKBLED, strtoul(argv[2], nullptr, 16)) != 0)
            return failed("KDSKBLED");
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "mode") == 0) {
        if (argc == 2) {
            int mode = -1;
            if (ioctl(0, KDGKBMODE, &mode) != 0)
                return failed("KDGKBMODE");
            for (unsigned i = 0; i < sizeof mode_values / sizeof mode_values[0]; ++i)
                if (mode_values[i] == mode)
                    puts(mode_names[i]);
            return 0;
        }
        for (unsigned i = 0; i < sizeof mode_values / sizeof mode_values[0]; ++i)
            if (strcmp(argv[2], mode_names[i]) == 0)
                return ioctl(0, KDSKBMODE, mode_values[i]) == 0 ? 0 : failed("KDSKBMODE");
    }
    if (argc >= 2 && strcmp(argv[1], "display") == 0) {
        if (argc == 2) {
            int mode = -1;
            if (ioctl(0, KDGETMODE, &mode) != 0)
                return failed("KDGETMODE");
            puts(mode == KD_GRAPHICS ? "graphics" : "text");
            return 0;
        }
        const bool graphics = strcmp(argv[2], "graphics") == 0;
        if (graphics || strcmp(argv[2], "text") == 0)
            return ioctl(0, KDSETMODE, graphics ? KD_GRAPHICS : KD_TEXT) == 0 ? 0 : failed("KDSETMODE");
    }
    fprintf(stderr, "usage: vt_state flags [HEX] | mode [raw|xlate|mediumraw|unicode|off] | display [text|graphics]\n");
    return 2;
}
