// The keys found in a keymap, kept by its text: compiling a compositor's
// keymap is most of what finding them costs (about 2 ms here, and a tenth
// of a second or more in the QEMU guest under TCG), and a session's keymap
// seldom changes. Kept by each user for runs of that user alone: root's in
// /run/lockkeys, another user's in $XDG_RUNTIME_DIR/lockkeys, a folder of
// theirs that nobody else may write. Where that cannot be had, nothing is
// kept and every run compiles. An entry is found by the text's SHA-256
// and length: nobody can write a second text to match a kept one.
#pragma once

#include "kbstate/host/sha256.h"
#include "kbstate/host/wayland/keymap.h"

#include <stddef.h>
#include <stdint.h>

keymap_text_id identify_keymap_text(const char* text);
bool same_keymap_text(const keymap_text_id& a, const keymap_text_id& b);
bool cached_lock_keys(const keymap_text_id& text, lock_keymap& keymap);
void cache_lock_keys(const keymap_text_id& text, const lock_keymap& keymap);
