#include "kbstate/host/wayland/keymap.h"

#include "kbstate/host/dlopen_note.h"
#include "kbstate/host/process_fds.h"
#include "kbstate/host/wayland/keymap_cache.h"

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The libraries as the build found them (LOCKKEYS_WAYLAND_SONAME and
// LOCKKEYS_XKBCOMMON_SONAME, set by CMake); the note says so to packaging
// tools, as for libX11.
LOCKKEYS_DLOPEN_NOTE("[{\\\"soname\\\":[\\\"" LOCKKEYS_WAYLAND_SONAME "\\\",\\\"" LOCKKEYS_XKBCOMMON_SONAME
                     "\\\"],\\\"feature\\\":\\\"wayland-keymap\\\","
                     "\\\"description\\\":\\\"The keys that lock in a Wayland compositor's keymap\\\","
                     "\\\"priority\\\":\\\"recommended\\\"}]");

namespace {

// Every function used, written once: the table and its loading come from
// these lists.
#define LOCKKEYS_WAYLAND_FUNCTIONS(F)                                                                            \
    F(wl_display_connect)                                                                                        \
    F(wl_display_disconnect)                                                                                     \
    F(wl_display_flush)                                                                                          \
    F(wl_display_get_fd)                                                                                         \
    F(wl_display_prepare_read)                                                                                   \
    F(wl_display_read_events)                                                                                    \
    F(wl_display_cancel_read)                                                                                    \
    F(wl_display_dispatch_pending)                                                                               \
    F(wl_proxy_marshal_flags)                                                                                    \
    F(wl_proxy_add_listener)                                                                                     \
    F(wl_proxy_get_version)                                                                                      \
    F(wl_proxy_destroy)                                                                                          \
    F(wl_log_set_handler_client)
#define LOCKKEYS_XKB_FUNCTIONS(F)                                                                                \
    F(xkb_context_new)                                                                                           \
    F(xkb_context_unref)                                                                                         \
    F(xkb_keymap_new_from_string)                                                                                \
    F(xkb_keymap_unref)                                                                                          \
    F(xkb_keymap_min_keycode)                                                                                    \
    F(xkb_keymap_max_keycode)                                                                                    \
    F(xkb_state_new)                                                                                             \
    F(xkb_state_unref)                                                                                           \
    F(xkb_state_update_key)                                                                                      \
    F(xkb_state_led_name_is_active)

struct libraries {
#define LOCKKEYS_POINTER(name) decltype(&::name) name;
    LOCKKEYS_WAYLAND_FUNCTIONS(LOCKKEYS_POINTER)
    LOCKKEYS_XKB_FUNCTIONS(LOCKKEYS_POINTER)
#undef LOCKKEYS_POINTER
    const wl_interface* registry_interface;
    const wl_interface* seat_interface;
    const wl_interface* keyboard_interface;
    const wl_interface* callback_interface;
} lib{};

// Looked up in the global scope, as libX11 is, so that a preloaded library
// comes first.
#define LOCKKEYS_LOOKUP(name)                                                                                    \
    lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(RTLD_DEFAULT, #name));                                 \
    if (lib.name == nullptr)                                                                                     \
        return false;
constexpr char lacks_a_function[] = "the libraries lack a function this program uses";

bool load_xkbcommon(const char*& why)
{
    if (lib.xkb_context_new != nullptr)
        return true;
    if (dlopen(LOCKKEYS_XKBCOMMON_SONAME, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        why = "libxkbcommon cannot be loaded";
        return false;
    }
    why = lacks_a_function;
    LOCKKEYS_XKB_FUNCTIONS(LOCKKEYS_LOOKUP)
    return true;
}

// libwayland's own lines, which it writes to standard error unless told
// otherwise (an unset XDG_RUNTIME_DIR, a socket's name too long): a run says
// one line of its own, or none.
void keep_quiet(const char*, va_list) {}

bool load_wayland_client(const char*& why)
{
    if (dlopen(LOCKKEYS_WAYLAND_SONAME, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        why = "libwayland-client cannot be loaded";
        return false;
    }
    why = lacks_a_function;
    LOCKKEYS_WAYLAND_FUNCTIONS(LOCKKEYS_LOOKUP)
#undef LOCKKEYS_LOOKUP
    lib.wl_log_set_handler_client(keep_quiet);
    lib.registry_interface = static_cast<const wl_interface*>(dlsym(RTLD_DEFAULT, "wl_registry_interface"));
    lib.seat_interface = static_cast<const wl_interface*>(dlsym(RTLD_DEFAULT, "wl_seat_interface"));
    lib.keyboard_interface = static_cast<const wl_interface*>(dlsym(RTLD_DEFAULT, "wl_keyboard_interface"));
    lib.callback_interface = static_cast<const wl_interface*>(dlsym(RTLD_DEFAULT, "wl_callback_interface"));
    return lib.registry_interface != nullptr && lib.seat_interface != nullptr && lib.keyboard_interface != nullptr
           && lib.callback_interface != nullptr;
}

// What the conversation has got so far.
struct conversation {
    bool synced = false;
    wl_proxy* seat = nullptr;
    wl_proxy* keyboard = nullptr;
    bool has_keyboard = false;
    char* keymap = nullptr;  // the keymap's text, mapped
    size_t keymap_size = 0;
};

template <typename Listener>
bool listen(wl_proxy* proxy, const Listener& listener, conversation& talk)
{
    return proxy != nullptr
           && lib.wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)),
                                        &talk) == 0;
}

void on_capabilities(void* data, wl_seat*, uint32_t capabilities)
{
    static_cast<conversation*>(data)->has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
}

void on_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto& talk = *static_cast<conversation*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && talk.keymap == nullptr && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED)
            talk.keymap = static_cast<char*>(mapped), talk.keymap_size = size;
    }
    close(fd);
}

void on_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener keyboard_listener = {on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};


void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto& talk = *static_cast<conversation*>(data);
    if (talk.seat != nullptr || strcmp(interface, "wl_seat") != 0)
        return;
    // Version 1 is all that is asked of it: capabilities and a keyboard.
    // The keyboard is asked for at once, to save a roundtrip: at version 1
    // a seat without one gives an object that sends nothing.
    talk.seat = lib.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(registry), WL_REGISTRY_BIND,
                                           lib.seat_interface, 1, 0, name, lib.seat_interface->name, 1u, nullptr);
    if (!listen(talk.seat, seat_listener, talk))
        return;
    talk.keyboard = lib.wl_proxy_marshal_flags(talk.seat, WL_SEAT_GET_KEYBOARD, lib.keyboard_interface,
                                               lib.wl_proxy_get_version(talk.seat), 0, nullptr);
    listen(talk.keyboard, keyboard_listener, talk);
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

void on_done(void* data, wl_callback*, uint32_t)
{
    static_cast<conversation*>(data)->synced = true;
}

const wl_registry_listener registry_listener = {on_global, on_global_remove};
const wl_callback_listener callback_listener = {on_done};

// A roundtrip's worth of events, waited for at most until the deadline: a
// compositor that stops answering must not hold the run for ever.
bool take_events(wl_display* display, int timeout_ms)
{
    while (lib.wl_display_prepare_read(display) != 0)
        lib.wl_display_dispatch_pending(display);
    if (lib.wl_display_flush(display) < 0) {
        lib.wl_display_cancel_read(display);
        return false;
    }
    pollfd ready = {lib.wl_display_get_fd(display), POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) {
        lib.wl_display_cancel_read(display);
        return false;
    }
    return lib.wl_display_read_events(display) == 0 && lib.wl_display_dispatch_pending(display) >= 0;
}

// Every event up to the compositor's answer to a sync: a roundtrip, given
// up on where a wait for events passes the timeout.
bool roundtrip_within(wl_display* display, conversation& talk, int timeout_ms)
{
    talk.synced = false;
    wl_proxy* callback = lib.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(display), WL_DISPLAY_SYNC,
                                                    lib.callback_interface,
                                                    lib.wl_proxy_get_version(reinterpret_cast<wl_proxy*>(display)), 0,
                                                    nullptr);
    if (!listen(callback, callback_listener, talk))
        return false;
    while (!talk.synced)
        if (!take_events(display, timeout_ms))
            return false;
    lib.wl_proxy_destroy(callback);
    return true;
}

// The key (evdev code) whose press and release, from no lock at all, light
// the named light.
int key_lighting(xkb_keymap* keymap, const char* light)
{
    for (xkb_keycode_t code = lib.xkb_keymap_min_keycode(keymap); code <= lib.xkb_keymap_max_keycode(keymap); ++code) {
        // Evdev codes are XKB's less 8; below that there is none.
        if (code < 8)
            continue;
        xkb_state* state = lib.xkb_state_new(keymap);
        if (state == nullptr)
            return -1;
        lib.xkb_state_update_key(state, code, XKB_KEY_DOWN);
        lib.xkb_state_update_key(state, code, XKB_KEY_UP);
        const bool lit = lib.xkb_state_led_name_is_active(state, light) > 0;
        lib.xkb_state_unref(state);
        if (lit)
            return static_cast<int>(code - 8);
    }
    return -1;
}

// The keymap's text compiled (libxkbcommon loaded then) for its keys.
bool compile_keys(const char* text, lock_keymap& keymap)
{
    const char* why = nullptr;
    if (!load_xkbcommon(why))
        return false;
    xkb_context* context = lib.xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context == nullptr)
        return false;
    xkb_keymap* parsed
        = lib.xkb_keymap_new_from_string(context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (parsed != nullptr) {
        for (int i = 0; i < lock_key_count; ++i)
            keymap.key[i] = key_lighting(parsed, lock_keys[i].xkb_light);
        lib.xkb_keymap_unref(parsed);
    }
    lib.xkb_context_unref(context);
    return parsed != nullptr;
}

// The keymap's text, as the protocol sends it (ending in a NUL), as keys:
// as found before, or compiled and kept.
bool keys_of_text(const char* text, const keymap_text_id& id, lock_keymap& keymap)
{
    if (cached_lock_keys(id, keymap))
        return true;
    if (!compile_keys(text, keymap))
        return false;
    cache_lock_keys(id, keymap);
    return true;
}

// The text of a keymap file the compositor holds open, mapped, or null:
// a regular file of a sane size that begins as a keymap's text does and
// holds the NUL that ends it.
char* map_held_keymap(pid_t compositor, const char* descriptor, size_t& size)
{
    char path[320];
    if (snprintf(path, sizeof path, "/proc/%d/fd/%s", static_cast<int>(compositor), descriptor)
        >= static_cast<int>(sizeof path))
        return nullptr;
    // Looked at before it is opened: opening a device node may do things.
    struct stat file {};
    if (stat(path, &file) != 0 || !S_ISREG(file.st_mode))
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    constexpr off_t most_size = 4 << 20;
    void* mapped = MAP_FAILED;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 16 && file.st_size <= most_size)
        mapped = mmap(nullptr, static_cast<size_t>(file.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return nullptr;
    size = static_cast<size_t>(file.st_size);
    auto* text = static_cast<char*>(mapped);
    size_t start = 0;
    while (start < size && (text[start] == ' ' || text[start] == '\n' || text[start] == '\t'))
        ++start;
    constexpr char opening[] = "xkb_keymap";
    if (size - start < sizeof opening || memcmp(text + start, opening, sizeof opening - 1) != 0
        || memchr(text, '\0', size) == nullptr) {
        munmap(mapped, size);
        return nullptr;
    }
    return text;
}

// The keymaps the compositor holds for its clients (as memory files, or
// unlinked shared memory), read where they lie: no conversation, whose
// welcome of a new client costs the compositor a tenth of a second and
// more under TCG. Each text is read once however many keyboards share it.
// False where there is none, or where two give different keys (a keymap
// a client handed in, one on its way out): then the compositor is asked.
bool keys_from_held_keymaps(pid_t compositor, lock_keymap& keymap)
{
    constexpr int most_texts = 8;
    uint64_t seen[most_texts];
    int texts = 0;
    bool differ = false;
    bool any = false;
    const bool listed = each_descriptor(compositor, [&](const char* target, const char* descriptor) {
        const size_t length = strlen(target);
        constexpr char deleted[] = " (deleted)";
        const bool memory_file = strncmp(target, "/memfd:", 7) == 0
                                 || (length > sizeof deleted - 1
                                     && strcmp(target + length - (sizeof deleted - 1), deleted) == 0);
        if (!memory_file)
            return false;
        size_t size = 0;
        char* text = map_held_keymap(compositor, descriptor, size);
        if (text == nullptr)
            return false;
        const keymap_text_id id = identify_keymap_text(text);
        bool known = false;
        for (int i = 0; i < texts; ++i)
            known = known || seen[i] == id.hash;
        lock_keymap these;
        if (!known && texts < most_texts && keys_of_text(text, id, these)) {
            seen[texts++] = id.hash;
            for (int i = 0; i < lock_key_count; ++i)
                differ = differ || (any && these.key[i] != keymap.key[i]);
            if (!any)
                keymap = these;
            any = true;
        } else if (!known) {
            differ = true;
        }
        munmap(text, size);
        return differ;
    });
    return listed && any && !differ;
}

} // namespace

bool read_lock_keymap(pid_t compositor, const char* socket, lock_keymap& keymap, const char*& why)
{
    if (compositor > 0 && keys_from_held_keymaps(compositor, keymap))
        return true;
    if (!load_wayland_client(why))
        return false;
    wl_display* display = lib.wl_display_connect(socket);
    if (display == nullptr) {
        why = "its socket does not answer";
        return false;
    }
    // Each wait two seconds at most: the compositor answers in milliseconds.
    constexpr int wait_ms = 2000;
    conversation talk;
    auto* registry = lib.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(display), WL_DISPLAY_GET_REGISTRY,
                                                lib.registry_interface,
                                                lib.wl_proxy_get_version(reinterpret_cast<wl_proxy*>(display)), 0,
                                                nullptr);
    // The globals, the seat bound and its keyboard asked for among them;
    // then its capabilities and the keymap, which comes as soon as the
    // keyboard is asked for.
    constexpr char no_answer[] = "it did not answer in time";
    const char* failed = nullptr;
    if (!listen(registry, registry_listener, talk) || !roundtrip_within(display, talk, wait_ms))
        failed = no_answer;
    else if (talk.seat == nullptr)
        failed = "it offers no seat";
    else if (!roundtrip_within(display, talk, wait_ms))
        failed = no_answer;
    else if (talk.keymap == nullptr)
        failed = talk.has_keyboard ? "it sent no keymap" : "its seat has no keyboard";
    lib.wl_display_disconnect(display);
    if (failed != nullptr) {
        if (talk.keymap != nullptr)
            munmap(talk.keymap, talk.keymap_size);
        why = failed;
        return false;
    }
    // The keymap's text ends in a NUL, as the protocol has it.
    const bool parsed = talk.keymap[talk.keymap_size - 1] == '\0'
                        && keys_of_text(talk.keymap, identify_keymap_text(talk.keymap), keymap);
    munmap(talk.keymap, talk.keymap_size);
    if (!parsed) {
        why = "its keymap cannot be read";
        return false;
    }
    return true;
}
