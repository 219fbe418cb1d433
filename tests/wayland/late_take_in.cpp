// Preloaded into the compositor in the Wayland guest: a compositor slow to
// take a new keyboard in, as a loaded machine has it. libinput takes a
// device in by opening its node, checking it against udev's record (by
// udev_device_new_from_devnum), reading away whatever the node holds,
// reading the device's description (libevdev_new_from_fd) and setting the
// node's clock, which drops whatever the node holds again. Here, for the
// lockkeys virtual keyboard's node, the check and the description each
// take LATE_TAKE_IN_MS longer while the file LATE_TAKE_IN_SWITCH exists:
// the compositor holds the node open meanwhile, and what is pressed on it
// before the second drop is lost.
#include <dlfcn.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr char ours[] = "lockkeys virtual keyboard";

bool switched_on()
{
    const char* on = getenv("LATE_TAKE_IN_SWITCH");
    return on != nullptr && getenv("LATE_TAKE_IN_MS") != nullptr && access(on, F_OK) == 0;
}

void take_longer()
{
    usleep(static_cast<useconds_t>(atoi(getenv("LATE_TAKE_IN_MS"))) * 1000);
}

// Whether an event node (a character device of the input major) is ours,
// by the name of the input device it belongs to.
bool node_is_ours(dev_t node)
{
    char path[80];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/name", major(node), minor(node));
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    char name[128] = {};
    const bool got = fgets(name, sizeof name, file) != nullptr;
    fclose(file);
    name[strcspn(name, "\n")] = '\0';
    return got && strcmp(name, ours) == 0;
}

} // namespace

struct udev;
struct udev_device;
struct libevdev;

extern "C" udev_device* udev_device_new_from_devnum(udev* context, char type, dev_t node)
{
    static const auto real =
        reinterpret_cast<udev_device* (*)(udev*, char, dev_t)>(dlsym(RTLD_NEXT, "udev_device_new_from_devnum"));
    udev_device* device = real(context, type, node);
    constexpr unsigned input_major = 13;
    if (device != nullptr && type == 'c' && major(node) == input_major && switched_on() && node_is_ours(node))
        take_longer();
    return device;
}

extern "C" int libevdev_new_from_fd(int fd, libevdev** device)
{
    static const auto real = reinterpret_cast<int (*)(int, libevdev**)>(dlsym(RTLD_NEXT, "libevdev_new_from_fd"));
    char name[128] = {};
    if (switched_on() && ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 && strcmp(name, ours) == 0)
        take_longer();
    return real(fd, device);
}
