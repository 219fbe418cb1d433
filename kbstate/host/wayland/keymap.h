// The keys that lock Caps Lock, Num Lock and Scroll Lock in the keymap the
// compositor hands every client (wl_keyboard.keymap), found with
// libxkbcommon: a user who moved Caps Lock to another key (ctrl:swapcaps,
// caps:swapescape) has the plain Caps Lock key mean something else.
// libwayland-client and libxkbcommon are loaded at run time, by this layer
// alone, and only when a key is to be pressed.
#pragma once

#include "kbstate/host/sha256.h"
#include "kbstate/host/wayland/lock_keys.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

struct trusted_compositor;

// Per lock, in lock_keys' order: the input event code of a key whose press
// and release lock it, -1 where no key does. Where they came from, for the
// tests' trace: the keymap's text (held files or asked), and whether its
// keys were kept from an earlier run.
struct lock_keymap {
    int key[lock_key_count] = {-1, -1, -1};
    const char* source = "";
    bool kept = false;
};

// A keymap's text, known by its SHA-256 and length, up to its NUL.
struct keymap_text_id {
    uint8_t digest[sha256_size] = {};
    size_t length = 0;
};

// The keymap files the compositor holds for its clients, as one look at
// its descriptors found them, each text once: with its keys where they
// were kept (keymap_cache.h), else with its text, to be compiled. One
// look serves both: the kept keys, and where they do not answer, the
// compile (the texts are not read twice).
struct held_keymaps {
    static constexpr int most = 8;
    struct held {
        keymap_text_id id;
        lock_keymap keys;
        char* text = nullptr;
    };
    held texts[most];
    int count = 0;
    bool looked = false;
    bool seen = false;    // the compositor's descriptors could be listed
    bool beyond = false;  // more texts than most
    held_keymaps() = default;
    held_keymaps(const held_keymaps&) = delete;
    held_keymaps& operator=(const held_keymaps&) = delete;
    ~held_keymaps()
    {
        for (int i = 0; i < count; ++i)
            free(texts[i].text);
    }
};

// Reads the compositor's keymap (checked by trusted_compositor, and only
// from it): where its descriptors are seen, from the keymap files it
// holds for its clients (held, as the look for the kept keys found them;
// looked at here where not yet), where they all give the same keys; else
// asked of it as a client, over the connection checked, within one
// deadline.
// found: the keys in keymap. none, with why: it cannot be had (the
// libraries missing, no answer), and the caller falls back on the usual
// keys where it may. refused, with why: what the compositor sent is not a
// keymap's text (a size beyond its file, not a regular file).
enum class keymap_read { found, none, refused };
keymap_read read_lock_keymap(const trusted_compositor& compositor, held_keymaps& held, lock_keymap& keymap,
                             const char*& why);

// The keys kept (keymap_cache.h) for the keymaps the compositor holds for
// its clients, where its descriptors are seen and every one of them has
// keys kept: a look at a few files, no library loaded, nothing compiled.
// False where any would have to be compiled, or the keymap asked for;
// held keeps what the look found, for read_lock_keymap.
bool read_kept_lock_keymap(const trusted_compositor& compositor, held_keymaps& held, lock_keymap& keymap);
