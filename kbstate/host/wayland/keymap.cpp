#include "kbstate/host/wayland/keymap.h"

#include "kbstate/host/dlopen_note.h"
#include "kbstate/host/process_fds.h"
#include "kbstate/host/wayland/clock.h"
#include "kbstate/host/wayland/keymap_cache.h"
#include "kbstate/host/wayland/trusted_compositor.h"

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <ctype.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/syscall.h>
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
    F(wl_display_connect_to_fd)                                                                                  \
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
    F(xkb_context_set_log_fn)                                                                                    \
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
    int keymap = -1;  // the keymap's file, and the size the compositor gave it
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
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && talk.keymap < 0 && size > 0) {
        talk.keymap = fd, talk.keymap_size = size;
        return;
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

// A roundtrip's worth of events, waited for at most until the deadline
// (now_ms's): a compositor that stops answering, or that keeps sending
// and never answers, must not hold the run for ever.
bool take_events(wl_display* display, long deadline)
{
    while (lib.wl_display_prepare_read(display) != 0)
        lib.wl_display_dispatch_pending(display);
    if (lib.wl_display_flush(display) < 0) {
        lib.wl_display_cancel_read(display);
        return false;
    }
    pollfd ready = {lib.wl_display_get_fd(display), POLLIN, 0};
    const long left = deadline - now_ms();
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
        lib.wl_display_cancel_read(display);
        return false;
    }
    return lib.wl_display_read_events(display) == 0 && lib.wl_display_dispatch_pending(display) >= 0;
}

// Every event up to the compositor's answer to a sync: a roundtrip, given
// up on at the deadline.
bool roundtrip_within(wl_display* display, conversation& talk, long deadline)
{
    talk.synced = false;
    wl_proxy* callback = lib.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(display), WL_DISPLAY_SYNC,
                                                    lib.callback_interface,
                                                    lib.wl_proxy_get_version(reinterpret_cast<wl_proxy*>(display)), 0,
                                                    nullptr);
    if (!listen(callback, callback_listener, talk))
        return false;
    while (!talk.synced)
        if (!take_events(display, deadline))
            return false;
    lib.wl_proxy_destroy(callback);
    return true;
}

// The keys (evdev codes) whose press and release, from no lock at all,
// light each lock's light, in one pass over the keymap's codes up to the
// last a keyboard can send: an ordinary keyboard key where one does, else
// the first other (which the run refuses to press).
bool keys_lighting(xkb_keymap* keymap, lock_keymap& keys)
{
    int other[lock_key_count] = {-1, -1, -1};
    for (int i = 0; i < lock_key_count; ++i)
        keys.key[i] = -1;
    xkb_keycode_t last = lib.xkb_keymap_max_keycode(keymap);
    if (last > KEY_MAX + 8)
        last = KEY_MAX + 8;
    for (xkb_keycode_t code = lib.xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        // Evdev codes are XKB's less 8; below that there is none.
        if (code < 8)
            continue;
        xkb_state* state = lib.xkb_state_new(keymap);
        if (state == nullptr)
            return false;
        lib.xkb_state_update_key(state, code, XKB_KEY_DOWN);
        lib.xkb_state_update_key(state, code, XKB_KEY_UP);
        const int key = static_cast<int>(code - 8);
        for (int i = 0; i < lock_key_count; ++i) {
            if (keys.key[i] >= 0 || lib.xkb_state_led_name_is_active(state, lock_keys[i].xkb_light) <= 0)
                continue;
            if (ordinary_key(key))
                keys.key[i] = key;
            else if (other[i] < 0)
                other[i] = key;
        }
        lib.xkb_state_unref(state);
    }
    for (int i = 0; i < lock_key_count; ++i)
        if (keys.key[i] < 0)
            keys.key[i] = other[i];
    return true;
}

// Whether every number in the keymap's key codes is one a keyboard could
// have: libxkbcommon sizes its tables by the highest, and a code in the
// billions aborts the process inside it (one in the millions took seconds).
// The text comes from the compositor, and clients hand it files too.
bool key_codes_in_reach(const char* text)
{
    const char* codes = strstr(text, "xkb_keycodes");
    if (codes == nullptr)
        return true;
    const char* end = codes;
    static constexpr const char* after_codes[] = {"xkb_types", "xkb_compat", "xkb_symbols", "xkb_geometry"};
    for (const char* next : after_codes)
        if (const char* at = strstr(codes, next); at != nullptr && (end == codes || at < end))
            end = at;
    if (end == codes)
        end = codes + strlen(codes);
    for (const char* at = codes; at < end; ++at) {
        // Digits after a name's own letters (<AE01>, Level2) are not a number.
        if (*at < '0' || *at > '9' || (at > text && (isalnum(static_cast<unsigned char>(at[-1])) || at[-1] == '_')))
            continue;
        char* after = nullptr;
        if (strtoull(at, &after, 0) > 0xffff)
            return false;
        at = after - 1;
    }
    return true;
}

// libxkbcommon's own lines, which it writes to standard error: a run says
// one line of its own, or none.
void keep_xkb_quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

// The keymap's text compiled (libxkbcommon loaded then) for its keys.
bool compile_keys(const char* text, lock_keymap& keymap)
{
    const char* why = nullptr;
    if (!key_codes_in_reach(text) || !load_xkbcommon(why))
        return false;
    xkb_context* context = lib.xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context == nullptr)
        return false;
    lib.xkb_context_set_log_fn(context, keep_xkb_quiet);
    xkb_keymap* parsed
        = lib.xkb_keymap_new_from_string(context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    const bool found = parsed != nullptr && keys_lighting(parsed, keymap);
    if (parsed != nullptr)
        lib.xkb_keymap_unref(parsed);
    lib.xkb_context_unref(context);
    return found;
}

// The keymap's text, as the protocol sends it (ending in a NUL), as keys:
// as found before, or compiled and kept.
bool keys_of_text(const char* text, const keymap_text_id& id, lock_keymap& keymap)
{
    keymap.kept = cached_lock_keys(id, keymap);
    if (keymap.kept)
        return true;
    if (!compile_keys(text, keymap))
        return false;
    cache_lock_keys(id, keymap);
    return true;
}

// Where a keymap's text cannot be had: none (nothing to read, where the
// compositor may still be asked), or a file that is not a keymap's.
constexpr char not_a_keymap[] = "its keymap is not a regular file";
constexpr char past_its_file[] = "its keymap is larger than its file";

// The text of a keymap file, read from its descriptor (never mapped: a
// file cut short under a mapping ends the process), NUL-ended; null with
// why where it is no keymap text. declared: the size the compositor gave
// it, or 0 for the file's own.
char* read_keymap_file(int fd, size_t declared, const char*& why)
{
    constexpr off_t most_size = 4 << 20;
    struct stat file {};
    why = not_a_keymap;
    // An O_PATH descriptor (one a process holds to name a file, not to
    // read it) is read by nobody.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY || fstat(fd, &file) != 0
        || !S_ISREG(file.st_mode))
        return nullptr;
    why = past_its_file;
    if (file.st_size > most_size || (declared != 0 && declared > static_cast<size_t>(file.st_size)))
        return nullptr;
    const size_t size = declared != 0 ? declared : static_cast<size_t>(file.st_size);
    why = "its keymap is not a keymap's text";
    if (size <= 16)
        return nullptr;
    auto* text = static_cast<char*>(malloc(size + 1));
    size_t got = 0;
    for (ssize_t n = 1; text != nullptr && got < size && n > 0; got += n > 0 ? static_cast<size_t>(n) : 0)
        n = pread(fd, text + got, size - got, static_cast<off_t>(got));
    if (text == nullptr || got < size) {
        why = past_its_file;
        free(text);
        return nullptr;
    }
    text[size] = '\0';
    size_t start = 0;
    while (start < size && (text[start] == ' ' || text[start] == '\n' || text[start] == '\t'))
        ++start;
    constexpr char opening[] = "xkb_keymap";
    if (size - start < sizeof opening || memcmp(text + start, opening, sizeof opening - 1) != 0
        || memchr(text, '\0', size) == nullptr) {
        free(text);
        return nullptr;
    }
    return text;
}

// The keymaps the compositor holds for its clients (as memory files, or
// unlinked shared memory), taken through its pidfd (the very file it
// holds, read with no rights but those the descriptor carries; a path
// under /proc reopened would be opened with this run's): no conversation,
// whose welcome of a new client costs the compositor a tenth of a second
// and more under TCG. Each text is read once however many keyboards share
// it, and kept only where its keys were not.
void look_at_held_keymaps(const trusted_compositor& compositor, held_keymaps& held)
{
    held.looked = true;
    if (!compositor.descriptors_seen)
        return;
    held.seen = each_descriptor(compositor.pid, [&](const char* target, const char* descriptor) {
        const size_t length = strlen(target);
        constexpr char deleted[] = " (deleted)";
        const bool memory_file = strncmp(target, "/memfd:", 7) == 0
                                 || (length > sizeof deleted - 1
                                     && strcmp(target + length - (sizeof deleted - 1), deleted) == 0);
        if (!memory_file)
            return false;
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, compositor.pidfd, atoi(descriptor), 0));
        if (fd < 0)
            return false;
        const char* why = nullptr;
        char* text = read_keymap_file(fd, 0, why);
        close(fd);
        if (text == nullptr)
            return false;
        const keymap_text_id id = identify_keymap_text(text);
        for (int i = 0; i < held.count; ++i)
            if (same_keymap_text(held.texts[i].id, id)) {
                free(text);
                return false;
            }
        if (held.count == held_keymaps::most) {
            held.beyond = true;
            free(text);
            return true;
        }
        held_keymaps::held& one = held.texts[held.count++];
        one.id = id;
        one.keys.kept = cached_lock_keys(id, one.keys);
        if (one.keys.kept)
            free(text);
        else
            one.text = text;
        return false;
    });
}

// The keys of the held keymaps, into keymap, where all of them give the
// same: each as kept, or (compile) compiled and kept. False where there is
// none, where two differ (a keymap a client handed in, one on its way
// out: then the compositor is asked), or one cannot be compiled; without
// compile, false too where one has no keys kept.
bool keys_of_held_keymaps(held_keymaps& held, lock_keymap& keymap, bool compile)
{
    if (!held.seen || held.beyond || held.count == 0)
        return false;
    bool kept = true;
    for (int i = 0; i < held.count; ++i) {
        held_keymaps::held& one = held.texts[i];
        if (one.text != nullptr) {
            if (!compile || !compile_keys(one.text, one.keys))
                return false;
            cache_lock_keys(one.id, one.keys);
            free(one.text);
            one.text = nullptr;
        }
        kept = kept && one.keys.kept;
        for (int k = 0; k < lock_key_count; ++k)
            if (one.keys.key[k] != held.texts[0].keys.key[k])
                return false;
    }
    keymap = held.texts[0].keys;
    keymap.kept = kept;
    keymap.source = "held files";
    return true;
}

} // namespace

bool read_kept_lock_keymap(const trusted_compositor& compositor, held_keymaps& held, lock_keymap& keymap)
{
    if (!held.looked)
        look_at_held_keymaps(compositor, held);
    return keys_of_held_keymaps(held, keymap, false);
}

keymap_read read_lock_keymap(const trusted_compositor& compositor, held_keymaps& held, lock_keymap& keymap,
                             const char*& why)
{
    if (!held.looked)
        look_at_held_keymaps(compositor, held);
    if (keys_of_held_keymaps(held, keymap, true))
        return keymap_read::found;
    if (!load_wayland_client(why))
        return keymap_read::none;
    // Over the connection checked, never a socket found again by name (nor
    // WAYLAND_SOCKET, which libwayland would take for its own).
    const int connection = compositor.connection >= 0 ? fcntl(compositor.connection, F_DUPFD_CLOEXEC, 3) : -1;
    wl_display* display = connection >= 0 ? lib.wl_display_connect_to_fd(connection) : nullptr;
    if (display == nullptr) {
        if (connection >= 0)
            close(connection);
        why = "its socket does not answer";
        return keymap_read::none;
    }
    // The whole conversation 12 s at most: a compositor answers in
    // milliseconds, a tenth of a second under TCG, but kwin, taking in the
    // virtual keyboard meanwhile, took over 3 s with ten guests on 15
    // cores, and over 8 s (kwin as its user) in a whole make test on a
    // fresh machine. As long as the longest take-in beside it; with the
    // take-in after it, within the 30 s the next run waits for the lock.
    constexpr long conversation_ms = 12000;
    const long deadline = now_ms() + conversation_ms;
    conversation talk;
    auto* registry = lib.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(display), WL_DISPLAY_GET_REGISTRY,
                                                lib.registry_interface,
                                                lib.wl_proxy_get_version(reinterpret_cast<wl_proxy*>(display)), 0,
                                                nullptr);
    // The globals, the seat bound and its keyboard asked for among them;
    // then its capabilities and the keymap, which comes as soon as the
    // keyboard is asked for.
    static constexpr char no_answer[] = "it did not answer in time";
    const char* failed = nullptr;
    if (!listen(registry, registry_listener, talk) || !roundtrip_within(display, talk, deadline))
        failed = no_answer;
    else if (talk.seat == nullptr)
        failed = "it offers no seat";
    else if (!roundtrip_within(display, talk, deadline))
        failed = no_answer;
    else if (talk.keymap < 0)
        failed = talk.has_keyboard ? "it sent no keymap" : "its seat has no keyboard";
    lib.wl_display_disconnect(display);
    if (failed != nullptr) {
        if (talk.keymap >= 0)
            close(talk.keymap);
        why = failed;
        return keymap_read::none;
    }
    // The keymap's text ends in a NUL, as the protocol has it.
    char* text = read_keymap_file(talk.keymap, talk.keymap_size, why);
    close(talk.keymap);
    if (text == nullptr)
        return keymap_read::refused;
    const bool parsed = text[talk.keymap_size - 1] == '\0' && keys_of_text(text, identify_keymap_text(text), keymap);
    free(text);
    if (!parsed) {
        why = "its keymap cannot be read";
        return keymap_read::none;
    }
    keymap.source = "asked";
    return keymap_read::found;
}
