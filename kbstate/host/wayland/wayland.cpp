// The byte in a Wayland session: its locks read from the lights of the
// keyboards the compositor holds, and set by pressing lock keys on a
// virtual keyboard of our own, each press confirmed by the lights. Held
// keys and Insert cannot be seen from outside the compositor: they read 0.
// Only the locks the command changes are pressed for; the others are the
// user's, and a press of ours that moves one (sway takes a new keyboard's
// first press from that keyboard's own locks) is put right.
#include "kbstate/host/host_layer.h"
#include "kbstate/host/wayland/clock.h"
#include "kbstate/host/wayland/key_watch.h"
#include "kbstate/host/wayland/keymap.h"
#include "kbstate/host/wayland/lock_keys.h"
#include "kbstate/host/wayland/run_lock.h"
#include "kbstate/host/wayland/session_keyboards.h"
#include "kbstate/host/wayland/test_trace.h"
#include "kbstate/host/wayland/trusted_compositor.h"
#include "kbstate/host/wayland/virtual_keyboard.h"
#include "kbstate/kbstate.h"
#include "output/host/report.h"

#include <algorithm>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How long the compositor has to take the keyboard in: it grows with the
// machine's pace, as this run's own work before it shows (finding the
// keyboards and their lights, and the watch). Measured in guests under
// TCG: idle, that work took 3 to 21 ms and the take-in 73 to 148 ms;
// beside 45 busy loops on 15 cores (load 56), the take-in took up to
// 1.8 s and at most 41 times the work, where the work took over 20 ms.
// So 5 s, or fifty times the work where that is longer; at most 12 s,
// over twice the take-in that ran past 5 s with two make tests beside
// other work (load 74), and a run's two take-ins (the usual keys, then
// the keymap's) together within the 30 s the next run waits for the lock.
constexpr long least_taken_in_ms = 5000;
constexpr long taken_in_per_work = 50;
constexpr long most_taken_in_ms = 12000;
long taken_in_ms = least_taken_in_ms;
// How long a press has to show in the lights before it counts as lost. A
// second press of a key whose first was only slow undoes it, so the wait
// is long: a press shows within a tenth of a second on an idle machine
// (measured), but two make tests at once (twenty guests on 15 cores) took
// over 1.9 s, and a loaded machine is slow at the take-in alike, so the
// wait grows with it. Sway's first press from a new keyboard may leave the
// lights as they were (it takes that keyboard's own empty locks): that
// press is waited for as long as any other, since a shorter wait taken as
// sway's absorbing it was, on a loaded machine, a press only slow, and the
// second press undid it after the run had reported success.
constexpr long slow_shown_ms = 1500;
constexpr long most_shown_ms = 6000;
long shown_ms = slow_shown_ms;
// A press that moves the lights once taken, not shown while the compositor
// still holds the keyboard open, is in the compositor's queue and not lost:
// it is waited for this long from the press, looked at every
// held_look_ms. The latest press seen showing was 9 s late (twenty guests
// on 15 cores); the tests stop the compositor for 7 s.
constexpr long held_shown_ms = 20000;
constexpr long held_look_ms = 100;
// Once a light has changed after a new keyboard's first press, how long
// the lights must hold still under wlroots: sway's burst there lasted at
// most 9.5 ms in 300 traced runs. A second change means a burst: it is
// given longer. Sway's later presses from the keyboard, and every press
// under weston, mutter and kwin, change them once: there the change is the
// press shown, and no wait follows it (one change after each of 160 later
// presses traced in the sway guests, 80 of them after a key on the user's
// keyboard in between; the wait had been a tenth of a changing run under
// weston, measured against the floor).
constexpr long quiet_ms = 25;
constexpr long burst_quiet_ms = 100;
// A key is pressed at most twice: once, and again where the press was lost
// or undone. Blind presses beyond that could as well leave it inverted.
constexpr int presses_per_key = 2;
// How long a run waits for others to finish: a run takes a second or two
// under TCG with five guests on two cores, and five runs started together
// queue for the lock.
constexpr unsigned run_lock_s = 30;

constexpr char cannot_set[] = "cannot set the locks of Wayland display";
constexpr char cannot_read[] = "cannot read the locks of Wayland display";
constexpr char may_have_changed[] = "; lock keys were pressed, and the locks may have changed";
constexpr char none_pressed[] = "; no key was pressed";

// Open across the guard: the uinput of the keyboard made, and the one the
// run's lock is held on where that is another.
int uinput = -1;
int locked_uinput = -1;
volatile sig_atomic_t keyboard_made = 0;
volatile sig_atomic_t pressed_any = 0;
session_keyboards keyboards;
bool keyboards_found = false;
key_watch watch;

// The lines for a run stopped by a signal, made before they are needed.
char stopped_unpressed[report_line_size];
size_t stopped_unpressed_length = 0;
char stopped_pressed[report_line_size];
size_t stopped_pressed_length = 0;
char stopped_done[report_line_size];
size_t stopped_done_length = 0;
// Set once the locks show what was asked: a signal after that, before the
// process ends, says so rather than that they may have changed.
volatile sig_atomic_t locks_set = 0;
constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// A terminal's Ctrl+Z (or a read or write from the background) would stop
// the run where it stands, the lock held and maybe a key down: ignored for
// the run, which is short.
constexpr int job_control_stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

void on_stop(int signal_number)
{
    if (keyboard_made)
        drop_virtual_keyboard_now(uinput);
    const char* line = locks_set ? stopped_done : pressed_any ? stopped_pressed : stopped_unpressed;
    const size_t length = locks_set     ? stopped_done_length
                          : pressed_any ? stopped_pressed_length
                                        : stopped_unpressed_length;
    if (write(STDERR_FILENO, line, length) < 0) {
    }
    // SA_RESETHAND made the action the default again, and the signal stays
    // blocked until the handler returns: then it ends the process as it
    // would have.
    raise(signal_number);
}

void catch_stop_signals(const char* where)
{
    char problem[report_line_size];
    stopped_unpressed_length = report_line(
        problem_on(cannot_set, where, "stopped by a signal; no key was pressed", problem), stopped_unpressed);
    stopped_pressed_length = report_line(
        problem_on(cannot_set, where, "stopped by a signal; lock keys were pressed, and the locks may have changed",
                   problem),
        stopped_pressed);
    stopped_done_length = report_line(
        problem_on("stopped by a signal once it had set the locks of Wayland display", where, nullptr, problem),
        stopped_done);
    struct sigaction action {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = stop_signal_set();
    for (int s : stop_signals)
        sigaction(s, &action, nullptr);
    for (int s : job_control_stops)
        signal(s, SIG_IGN);
}

// A failure once the guard holds: says whether anything was pressed.
[[noreturn]] void fail_setting(const char* where, const char* why)
{
    char problem[report_line_size];
    snprintf(problem, sizeof problem, "%s%s", why, pressed_any ? may_have_changed : none_pressed);
    fail_on(cannot_set, where, problem);
}

// Why /dev/uinput could not be opened (errno), or 0: a run that finds
// nothing to press needs no rights, and only one that must press says so.
int uinput_refused = 0;

[[noreturn]] void fail_no_uinput(const char* where)
{
    if (uinput_refused == EACCES || uinput_refused == EPERM)
        fail_on(cannot_set, where,
                "it needs write access to /dev/uinput: run it as root (sudo), or install the udev rule that gives "
                "it to the seat's active user (" LOCKKEYS_UDEV_RULE_PATH ", by make install-udev-rule; where a "
                "package installed it, run udevadm trigger /dev/uinput as root, or restart); no key was pressed");
    if (uinput_refused == ENOENT || uinput_refused == ENODEV)
        fail_on(cannot_set, where, "there is no /dev/uinput (its module, uinput, is not loaded); no key was pressed");
    fail_setting(where, strerror(uinput_refused));
}

const trusted_compositor* compositor = nullptr;

// The compositor checked, and its keyboards: before any key is pressed.
void find_keyboards(const char* where, bool setting)
{
    if (keyboards_found)
        return;
    compositor = &checked_compositor(setting ? cannot_set : cannot_read, where, setting);
    const char* why = nullptr;
    if (!find_session_keyboards(*compositor, keyboards, why)) {
        if (setting)
            fail_setting(where, why);
        fail_on(cannot_read, where, why);
    }
    keyboards_found = true;
}

// The locks some keyboard has a light for, as the last look found them.
// One that none shows (many keyboards have no Num Lock light) reads as on
// and keeps the value it last showed: a command that keeps it writes it
// back unchanged, one that sets it off changes it, and the write refuses
// that, since it cannot be seen to go off; and a keyboard unplugged does
// not move the locks only it showed.
uint8_t seen_locks = 0;
uint8_t last_lights = LOCKS_ON;
// When a look last found each lock's light moved (now_ms' clock), or 0.
long light_moved_ms[lock_key_count] = {};

uint8_t lights_now(const char* where, bool setting)
{
    uint8_t locks = 0;
    char why[160];
    if (read_session_lights(keyboards, locks, seen_locks, why)) {
        const uint8_t lights = static_cast<uint8_t>((locks & seen_locks) | (last_lights & ~seen_locks));
        for (int i = 0; i < lock_key_count; ++i)
            if ((lights ^ last_lights) & seen_locks & lock_keys[i].bit)
                light_moved_ms[i] = now_ms();
        last_lights = lights;
        return last_lights;
    }
    if (setting)
        fail_setting(where, why);
    fail_on(cannot_read, where, why);
}

// How long a key's light may take to show after it goes down or up: 1 to
// 23 ms under TCG (traced, presses of ours), given four times the most
// for a loaded machine. And how long a user typing on without a pause
// that long is waited for: then the lights are taken as they are.
constexpr long key_lit_ms = 100;
constexpr long most_typing_ms = 1000;

// Whether a lock key the user pressed, as the watch read it, has a light
// that no look has seen move since, and shown_ms have not yet passed: a
// compositor under load lights it well after key_lit_ms, and a look
// without it would have the run undo the press, or leave its own undone.
bool user_light_unshown(long look)
{
    for (int i = 0; i < lock_key_count; ++i) {
        const long pressed = watch.lock_pressed_ms[i];
        if ((seen_locks & lock_keys[i].bit) && pressed > light_moved_ms[i] && look < pressed + shown_ms)
            return true;
    }
    return false;
}

// The lights, looked at once none of the user's keys still has its light
// to show: where the watch saw a key go within key_lit_ms of the look, the
// look is made again once it would show, and where it saw a lock's key
// whose light has not moved since, once that light moves. The user's lock
// keys read meanwhile turn their locks over in turned: each such key's
// light is in the look returned.
uint8_t settled_lights(const char* where, const int (&keys)[lock_key_count], uint8_t& turned)
{
    const long until = now_ms() + most_typing_ms;
    for (;;) {
        const long look = now_ms();
        const uint8_t locks = lights_now(where, true);
        turned ^= lock_keys_pressed(watch, keys);
        if (!watch.complete)
            return locks;
        if (user_light_unshown(look) && look < until + shown_ms) {
            pause_ms(2);
            continue;
        }
        const long unlit_for = watch.last_key_ms + key_lit_ms - look;
        if (unlit_for <= 0 || now_ms() >= until)
            return locks;
        pause_ms(unlit_for);
    }
}

// Refuses a lock to change that no keyboard shows.
void fail_unseen(const char* where, uint8_t mine)
{
    const lock_key* unseen = nullptr;
    for (const lock_key& lock : lock_keys)
        if (unseen == nullptr && (mine & ~seen_locks & lock.bit))
            unseen = &lock;
    if (unseen == nullptr)
        return;
    char problem[160];
    snprintf(problem, sizeof problem, "%s %s light, so %s cannot be seen, and is left as it is",
             keyboards.from_compositor ? "no keyboard the compositor holds has a" : "no keyboard here has a",
             unseen->name, unseen->name);
    fail_setting(where, problem);
}

uint8_t wayland_read(const char* where)
{
    find_keyboards(where, false);
    return lights_now(where, false);
}

// Whether the compositor checked has wlroots (sway's library) loaded, as
// its memory map shows it to root and to its user, also where its
// descriptors are not seen; where that cannot be seen, taken as yes, the
// case whose presses may move other locks. Looked at once.
bool compositor_uses_wlroots(pid_t pid)
{
    static int uses = -1;
    if (uses >= 0)
        return uses;
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    FILE* maps = pid > 0 ? fopen(path, "re") : nullptr;
    uses = maps == nullptr;
    if (maps == nullptr)
        return true;
    char line[512];
    while (uses == 0 && fgets(line, sizeof line, maps) != nullptr)
        uses = strstr(line, "/libwlroots") != nullptr;
    fclose(maps);
    return uses;
}

// The lights after a press of the lock's key: the first change within
// wait_ms (none: the press was lost; where the press surely moves the
// lights once taken, only once the compositor no longer holds the keyboard
// or held_shown_ms have passed), then, after the keyboard's first press
// under wlroots, all of them held still for quiet_ms, or burst_quiet_ms
// once a second change shows a burst. While the pressed
// lock's own light has not moved, a change of others is not the press
// showing (under wlroots, only where the user's own presses account for
// it): the wait goes on to its end. What the user turned over is added to
// turned.
uint8_t after_press(const char* where, uint8_t before, uint8_t pressed_lock, long wait_ms, bool surely_shows,
                    bool first_press, const int (&keys)[lock_key_count], uint8_t& turned)
{
    const long pressed_at = now_ms();
    long until = pressed_at + wait_ms;
    uint8_t locks = before;
    for (;;) {
        while ((locks = lights_now(where, true)) == before && now_ms() < until)
            pause_ms(2);
        if (locks == before) {
            if (!surely_shows || now_ms() - pressed_at >= held_shown_ms
                || virtual_keyboard_held(uinput, compositor->pid) <= 0)
                return locks;
            until = now_ms() + held_look_ms;
            continue;
        }
        long quiet = first_press && compositor_uses_wlroots(compositor->pid) ? quiet_ms : 0;
        for (long still_since = now_ms(); now_ms() - still_since < quiet;) {
            pause_ms(2);
            const uint8_t again = lights_now(where, true);
            if (again != locks)
                locks = again, still_since = now_ms(), quiet = burst_quiet_ms;
        }
        if (((locks ^ before) & pressed_lock) != 0 || now_ms() >= until)
            return locks;
        // Only wlroots' first press from a new keyboard moves other locks
        // and not its own: elsewhere that was a user's press whose light
        // came late (its key before the run began), and ours is still to
        // show.
        if (compositor_uses_wlroots(compositor->pid)) {
            if (!watch.complete)
                return locks;
            turned ^= lock_keys_pressed(watch, keys);
            if (((locks ^ before) & ~turned) != 0)
                return locks;
        } else {
            // The user's, whether the watch saw the press or it came
            // before the run's look and only its light now.
            const uint8_t seen = watch.complete ? lock_keys_pressed(watch, keys) : 0;
            turned ^= seen | ((locks ^ before) & ~pressed_lock & ~seen);
        }
        before = locks;
    }
}

// The keys that lock the three locks: as the compositor's keymap has them,
// where it can be read; else the usual ones. Those kept for its keymap are
// looked up first, in a few milliseconds, and the keyboard is made with
// them. Else the keymap is read beside the take-in of a keyboard with the
// usual keys, which most keymaps keep: reading a keymap not seen before
// (compiling it, or asking the compositor) and the take-in each take a
// tenth of a second or more under TCG, and one need not wait for the
// other. The compile takes the texts the look for kept keys read (held):
// reading them again had cost a first run 3 to 25 ms in the guest, and
// the compile ends after the take-in there (traced).
struct keymap_reading {
    held_keymaps held;
    int keys[lock_key_count];
    keymap_read read = keymap_read::none;
    const char* why = "this build reads no keymap";
    pthread_t thread;
    bool started = false;
};

#if LOCKKEYS_KEYMAP
// What the read gave, into reading, and said to the tests' trace.
void took_keys(keymap_reading& reading, keymap_read read, const lock_keymap& keymap)
{
    reading.read = read;
    if (read == keymap_read::found)
        for (int i = 0; i < lock_key_count; ++i)
            reading.keys[i] = keymap.key[i];
    char line[160];
    if (read == keymap_read::found)
        snprintf(line, sizeof line, "keys: %s, %s", keymap.source, keymap.kept ? "kept" : "compiled");
    else
        snprintf(line, sizeof line, "keys: %s (%s)", read == keymap_read::refused ? "refused" : "none",
                 reading.why);
    test_trace(line);
}
#endif

void* read_keys(void* data)
{
    auto& reading = *static_cast<keymap_reading*>(data);
    // Behind the compositor, which is taking the keyboard in meanwhile: on
    // one CPU (the QEMU guest) the read had cost it a tenth of the take-in.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#if LOCKKEYS_KEYMAP
    lock_keymap keymap;
    took_keys(reading, read_lock_keymap(*compositor, reading.held, keymap, reading.why), keymap);
#else
    (void)reading;
#endif
    return nullptr;
}

// The keys kept for the compositor's keymap, into reading: false where
// there are none, and the keymap must be read.
bool read_kept_keys(keymap_reading& reading)
{
#if LOCKKEYS_KEYMAP
    lock_keymap keymap;
    if (!read_kept_lock_keymap(*compositor, reading.held, keymap))
        return false;
    took_keys(reading, keymap_read::found, keymap);
    return true;
#else
    (void)reading;
    return false;
#endif
}

void usual_keys(int (&keys)[lock_key_count])
{
    for (int i = 0; i < lock_key_count; ++i)
        keys[i] = lock_keys[i].key;
}

// A thread beside the main one, the stop signals blocked in it: they are
// the main thread's. False where it could not be started.
bool start_beside(pthread_t& thread, void* (*work)(void*), void* data)
{
    const sigset_t stops = stop_signal_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const bool started = pthread_create(&thread, nullptr, work, data) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void start_reading_keys(keymap_reading& reading)
{
#ifdef M_ARENA_MAX
    // The reader's allocations from the process's one arena: glibc's own
    // for a new thread reserves and trims 128 MiB, which cost the first run
    // in the guest 15 to 60 ms (traced).
    mallopt(M_ARENA_MAX, 1);
#endif
    reading.started = start_beside(reading.thread, read_keys, &reading);
    if (!reading.started)
        read_keys(&reading);
}

void finish_reading_keys(keymap_reading& reading)
{
    if (reading.started)
        pthread_join(reading.thread, nullptr);
    reading.started = false;
}

// Whether the keyboard with the usual keys has every key the keymap has
// lock: a lock no key locks (most keymaps give Scroll Lock none) needs no
// key, and a second take-in costs as much as the first.
bool usual_keys_serve(const int (&keys)[lock_key_count])
{
    for (int i = 0; i < lock_key_count; ++i)
        if (keys[i] >= 0 && keys[i] != lock_keys[i].key)
            return false;
    return true;
}

[[noreturn]] void fail_no_key(const char* where, const lock_key& lock)
{
    char problem[96];
    snprintf(problem, sizeof problem, "the compositor's keymap has no key that locks %s", lock.name);
    fail_setting(where, problem);
}

const lock_key* first_of(uint8_t bits)
{
    for (const lock_key& lock : lock_keys)
        if (bits & lock.bit)
            return &lock;
    return nullptr;
}

// The locks in changed go to their value in value; the others stay as the
// user has them: as the lights show them before the first press, and after
// it as the user's own presses move them. A move of one that came with a
// press of ours is ours, and is put back.
void wayland_write(const char* where, uint8_t value, uint8_t changed)
{
    const uint8_t mine = changed & LOCKS_ON;
    const uint8_t kept = LOCKS_ON & ~mine;
    // The user's presses count from the look at the lights on: those
    // before it, once their lights show in it (a press just before may
    // light them later), are dropped.
    forget_key_presses(watch);
    const int no_keys[lock_key_count] = {-1, -1, -1};
    uint8_t dropped = 0;
    uint8_t locks = settled_lights(where, no_keys, dropped);
    fail_unseen(where, mine);
    uint8_t kept_as = locks & kept;
    if (((locks ^ value) & mine) == 0) {
        locks_set = 1;
        return;
    }
    if (uinput < 0)
        fail_no_uinput(where);
    keymap_reading reading;
    usual_keys(reading.keys);
    const int (&keys)[lock_key_count] = reading.keys;
    // What the compositor sent, and the keys it has lock: refused before
    // any press (and, with the keys kept, before a keyboard is made).
    // Where its keyboards are not its own list, only its own keymap tells
    // which keys to press.
    const auto refuse_keys = [&] {
        if (reading.read == keymap_read::refused)
            fail_setting(where, reading.why);
        // A build that reads keymaps presses only what the keymap read
        // says: the usual Caps Lock key is Escape under caps:swapescape.
        // One without the libraries has only the usual keys.
        if (reading.read != keymap_read::found && (LOCKKEYS_KEYMAP || !keyboards.from_compositor)) {
            char problem[160];
            snprintf(problem, sizeof problem, "its keymap could not be had (%s)%s", reading.why,
                     keyboards.from_compositor ? "" : ", and its keyboards cannot be told apart");
            fail_setting(where, problem);
        }
        for (int i = 0; i < lock_key_count; ++i)
            if (keys[i] >= 0 && !ordinary_key(keys[i])) {
                char problem[160];
                snprintf(problem, sizeof problem,
                         "the compositor's keymap locks %s with key %d, which acts outside the keymap (power, sleep, "
                         "...)",
                         lock_keys[i].name, keys[i]);
                fail_setting(where, problem);
            }
        // A lock to change that no key locks.
        for (int i = 0; i < lock_key_count; ++i)
            if ((locks ^ value) & mine & lock_keys[i].bit && keys[i] < 0)
                fail_no_key(where, lock_keys[i]);
    };
    const bool keys_kept = read_kept_keys(reading);
    if (keys_kept)
        refuse_keys();
    else
        start_reading_keys(reading);
    int usual[lock_key_count];
    usual_keys(usual);
    const char* why = nullptr;
    long making = now_ms();
    const bool made = make_virtual_keyboard(uinput, keys_kept ? keys : usual, compositor->pid,
                                            compositor->pidfd, static_cast<int>(taken_in_ms), why);
    finish_reading_keys(reading);
    if (!keys_kept)
        refuse_keys();
    // Keys of the user's own, read beside the take-in: a keyboard with
    // those, and only those, in place of the first, which pressed nothing.
    // Where the compositor's descriptors cannot be seen, the second is made
    // before the first goes: made after, it takes the first one's node
    // number, and there its take-in is told by the opens and closes of the
    // node's name, and a close of the first one's node that came late (its
    // seat daemon releasing it) was counted against the second's (GNOME,
    // whole make test: "did not take in"). The lock stays on the first
    // one's uinput. Elsewhere the take-in is seen in the compositor's own
    // descriptors, and the first goes before the second is made.
    if (made && !keys_kept && !usual_keys_serve(keys)) {
        const int first = uinput;
        const int second = compositor->descriptors_seen ? -1 : open_uinput();
        if (second >= 0) {
            locked_uinput = first;
            uinput = second;
        } else {
            unmake_virtual_keyboard(first);
        }
        making = now_ms();
        const bool remade = make_virtual_keyboard(uinput, keys, compositor->pid, compositor->pidfd,
                                                  static_cast<int>(taken_in_ms), why);
        if (second >= 0)
            unmake_virtual_keyboard(first);
        if (!remade)
            fail_setting(where, why);
    } else if (!made) {
        fail_setting(where, why);
    }
    const long taking_in = now_ms() - making;
    shown_ms = slow_shown_ms + 4 * taking_in;
    if (shown_ms > most_shown_ms)
        shown_ms = most_shown_ms;
    keyboard_made = 1;
    int presses[lock_key_count] = {};
    for (;;) {
        // Looked at afresh before each press. The user's own: where the
        // watch sees every keyboard, each press of a kept lock's key turns
        // it over (the lights may not show it, where a press of ours came
        // after and undid it); else a kept lock that moved since the last
        // look, not with a press of ours.
        uint8_t turned_since = 0;
        const uint8_t now = settled_lights(where, keys, turned_since);
        fail_unseen(where, mine);
        if (watch.complete) {
            kept_as = static_cast<uint8_t>(kept_as ^ (turned_since & kept));
        } else {
            const uint8_t moved_meanwhile = (now ^ locks) & kept;
            kept_as = (kept_as & ~moved_meanwhile) | (now & moved_meanwhile);
        }
        locks = now;
        // A kept lock no keyboard shows any more is not pressed for.
        const uint8_t need = ((locks ^ value) & mine) | ((locks ^ kept_as) & kept & seen_locks);
        const lock_key* lock = first_of(need);
        if (lock == nullptr) {
            locks_set = 1;
            return;
        }
        // Under wlroots a new keyboard's first press may be taken from that
        // keyboard's own empty locks, the seat's becoming the pressed lock
        // alone. Where they are that already, the lights would not move,
        // and such a press could not be told from a slow one: another
        // lock's key goes first, which moves them either way (to its lock
        // alone, or turned over as usual), and its lock is put back after.
        // With no other key, the press may not show: waited for as any.
        // Only lights count here: a lock none shows can neither move them
        // nor be seen to be put back.
        bool surely_shows = true;
        if (!pressed_any && (locks & seen_locks) == lock->bit && compositor_uses_wlroots(compositor->pid)) {
            const lock_key* other = nullptr;
            for (int i = 0; i < lock_key_count && other == nullptr; ++i)
                if (&lock_keys[i] != lock && keys[i] >= 0 && (lock_keys[i].bit & seen_locks) != 0)
                    other = &lock_keys[i];
            surely_shows = other != nullptr;
            lock = other != nullptr ? other : lock;
        }
        int& pressed = presses[lock - lock_keys];
        if (pressed == presses_per_key) {
            const bool want_on = ((mine & lock->bit) ? value : kept_as) & lock->bit;
            char problem[256];
            snprintf(problem, sizeof problem,
                     "its keyboard's lights did not show %s %s after %d presses of its key (does the compositor keep "
                     "each keyboard's locks apart?)",
                     lock->name, want_on ? "on" : "off", pressed);
            fail_setting(where, problem);
        }
        const int key = keys[lock - lock_keys];
        if (key < 0)
            fail_no_key(where, *lock);
        // Counted as pressed before the press goes out: a signal in the
        // middle of it must not say that nothing was pressed.
        const bool pressed_before = pressed_any;
        pressed_any = 1;
        switch (press_key(uinput, key)) {
        case press_result::not_sent:
            pressed_any = pressed_before;
            fail_setting(where, "the virtual keyboard would not take a key");
        case press_result::not_released:
            fail_setting(where, "the virtual keyboard would not take the key's release");
        case press_result::pressed:
            break;
        }
        ++pressed;
        uint8_t turned = 0;
        locks = after_press(where, locks, lock->bit, shown_ms, surely_shows, !pressed_before, keys, turned);
        // A move that came with our press is ours, to be put back; the
        // watch, where it sees every keyboard, tells the user's apart.
        const uint8_t seen_after = watch.complete ? lock_keys_pressed(watch, keys) : 0;
        kept_as = static_cast<uint8_t>(kept_as ^ ((turned ^ seen_after) & kept));
    }
}

void wayland_hold(const char* where)
{
    catch_stop_signals(where);
    uinput = open_uinput();
    if (uinput < 0)
        uinput_refused = errno;
    char holder[64];
    if (uinput >= 0 && !take_run_lock(uinput, run_lock_s, holder)) {
        char problem[160];
        snprintf(problem, sizeof problem, "another run%s%s%s has held the lock keys for %u s; no key was pressed",
                 holder[0] != '\0' ? " (" : "", holder, holder[0] != '\0' ? ")" : "", run_lock_s);
        fail_on(cannot_set, where, problem);
    }
    const long began = now_ms();
    find_keyboards(where, true);
    // Opened before the read; the write counts the user's presses from its
    // own look at the lights on.
    start_key_watch(watch, keyboards);
    taken_in_ms = std::clamp((now_ms() - began) * taken_in_per_work, least_taken_in_ms, most_taken_in_ms);
}

void* stop_watching(void*)
{
    stop_key_watch(watch);
    return nullptr;
}

void wayland_release(const char*)
{
    // Closing a watched keyboard waits out the kernel's grace period for
    // its readers, 7 to 12 ms under TCG, as removing ours waits out a few
    // (22 to 40 ms): done side by side, a changing run ends 10 ms sooner
    // (traced under weston and mutter).
    pthread_t closer;
    const bool closing = watch.count > 0 && start_beside(closer, stop_watching, nullptr);
    if (uinput >= 0)
        remove_virtual_keyboard(uinput);
    if (locked_uinput >= 0)
        close(locked_uinput);
    keyboard_made = 0;
    uinput = -1;
    locked_uinput = -1;
    if (closing)
        pthread_join(closer, nullptr);
    else
        stop_key_watch(watch);
    // The signals stay caught until the end: stopped between here and the
    // message, a run says that the locks were set.
}

} // namespace

const host_layer wayland_layer = {wayland_read, wayland_write, wayland_hold, wayland_release};
