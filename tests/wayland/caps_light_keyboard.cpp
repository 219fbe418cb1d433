// A keyboard with a Caps Lock light alone, as many USB and laptop keyboards
// are, made through /dev/uinput for the Wayland guest: the usual first
// keys (so that udev calls it a keyboard) and one light. It stays until
// the guest stops it; its first line says it is made.
// usage: caps_light_keyboard
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main()
{
    const int uinput = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (uinput < 0) {
        perror("/dev/uinput");
        return 1;
    }
    bool set_up = ioctl(uinput, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(uinput, UI_SET_EVBIT, EV_LED) == 0
                  && ioctl(uinput, UI_SET_EVBIT, EV_SYN) == 0 && ioctl(uinput, UI_SET_LEDBIT, LED_CAPSL) == 0;
    // udev's keyboard test: every key from Esc to S.
    for (int key = KEY_ESC; set_up && key <= KEY_S; ++key)
        set_up = ioctl(uinput, UI_SET_KEYBIT, key) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    snprintf(setup.name, sizeof setup.name, "caps light keyboard");
    if (!set_up || ioctl(uinput, UI_DEV_SETUP, &setup) != 0 || ioctl(uinput, UI_DEV_CREATE) != 0) {
        perror("making the keyboard");
        return 1;
    }
    puts("made");
    fflush(stdout);
    // The compositor's light changes come as events: read, and let go.
    for (input_event event; read(uinput, &event, sizeof event) > 0;) {
    }
    return 0;
}
