#include "kbstate/host/wayland/keymap_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char folder_name[] = "lockkeys";
constexpr char file_name[] = "keymaps";
// The newest few keymaps: a user who switches among layouts has each.
constexpr int most_entries = 8;
constexpr size_t line_size = 2 * sha256_size + 48;

// Owned by this user, and writable by nobody else.
bool ours(int fd, mode_t kind)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == kind && info.st_uid == geteuid()
           && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder, made where it is missing (make), or -1.
int open_folder(bool make)
{
    const uid_t user = geteuid();
    const char* base = "/run";
    if (user != 0) {
        base = getenv("XDG_RUNTIME_DIR");
        if (base == nullptr || base[0] != '/')
            return -1;
    }
    const int base_fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_fd < 0)
        return -1;
    struct stat info {};
    // /run is root's; a runtime folder is its user's alone, as XDG has it.
    const bool trusted = fstat(base_fd, &info) == 0 && info.st_uid == user
                         && (info.st_mode & (user == 0 ? S_IWGRP | S_IWOTH : S_IRWXG | S_IRWXO)) == 0;
    int fd = -1;
    if (trusted) {
        if (make && mkdirat(base_fd, folder_name, 0700) != 0 && errno != EEXIST) {
        }
        fd = openat(base_fd, folder_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && !ours(fd, S_IFDIR)) {
            close(fd);
            fd = -1;
        }
    }
    close(base_fd);
    return fd;
}

// The file's text, NUL-ended, into text; its length, or 0.
size_t read_entries(int folder, char (&text)[most_entries * line_size])
{
    const int fd = openat(folder, file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t got = -1;
    if (ours(fd, S_IFREG))
        got = read(fd, text, sizeof text - 1);
    close(fd);
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    text[length] = '\0';
    return length;
}

// One line: "DIGEST LENGTH CAPS NUM SCROLL", the digest in hex, the keys
// as input event codes or -1.
bool parse_entry(const char* line, keymap_text_id& text, lock_keymap& keymap)
{
    char digest[2 * sha256_size + 1] = "";
    unsigned long long length = 0;
    int keys[3] = {};
    if (sscanf(line, "%64[0-9a-f] %llu %d %d %d", digest, &length, &keys[0], &keys[1], &keys[2]) != 5
        || strlen(digest) != 2 * sha256_size)
        return false;
    for (size_t i = 0; i < sha256_size; ++i) {
        unsigned byte = 0;
        sscanf(digest + 2 * i, "%2x", &byte);
        text.digest[i] = static_cast<uint8_t>(byte);
    }
    static_assert(lock_key_count == 3, "one field a lock");
    for (int i = 0; i < lock_key_count; ++i) {
        if (keys[i] < -1 || keys[i] > KEY_MAX)
            return false;
        keymap.key[i] = keys[i];
    }
    text.length = static_cast<size_t>(length);
    return true;
}

// Calls each(line, text, keys) for every well-formed line of the entries
// (cut into lines in place) until it returns true.
template <typename Each>
void each_entry(char* entries, Each each)
{
    for (char* line = entries; line != nullptr && *line != '\0';) {
        char* next = strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        keymap_text_id id;
        lock_keymap keys;
        if (parse_entry(line, id, keys) && each(static_cast<const char*>(line), id, keys))
            return;
        line = next;
    }
}

} // namespace

keymap_text_id identify_keymap_text(const char* text)
{
    keymap_text_id id;
    id.length = strlen(text);
    sha256(text, id.length, id.digest);
    return id;
}

bool same_keymap_text(const keymap_text_id& a, const keymap_text_id& b)
{
    return a.length == b.length && memcmp(a.digest, b.digest, sha256_size) == 0;
}

bool cached_lock_keys(const keymap_text_id& text, lock_keymap& keymap)
{
    const int folder = open_folder(false);
    if (folder < 0)
        return false;
    char entries[most_entries * line_size];
    read_entries(folder, entries);
    close(folder);
    bool found = false;
    each_entry(entries, [&](const char*, const keymap_text_id& id, const lock_keymap& keys) {
        if (same_keymap_text(id, text))
            keymap = keys, found = true;
        return found;
    });
    return found;
}

// The new entry first, then the others kept, written aside and renamed
// into place: a run reading meanwhile sees the old file or the new one.
// Runs writing at once may lose one another's entry, which costs a compile.
void cache_lock_keys(const keymap_text_id& text, const lock_keymap& keymap)
{
    const int folder = open_folder(true);
    if (folder < 0)
        return;
    char entries[most_entries * line_size];
    read_entries(folder, entries);
    char written[most_entries * line_size];
    char digest[2 * sha256_size + 1];
    for (size_t i = 0; i < sha256_size; ++i)
        snprintf(digest + 2 * i, 3, "%02x", text.digest[i]);
    const int first = snprintf(written, sizeof written, "%s %llu %d %d %d\n", digest,
                               static_cast<unsigned long long>(text.length), keymap.key[0], keymap.key[1],
                               keymap.key[2]);
    if (first <= 0) {
        close(folder);
        return;
    }
    size_t length = static_cast<size_t>(first);
    int kept = 1;
    each_entry(entries, [&](const char* line, const keymap_text_id& id, const lock_keymap&) {
        if (!same_keymap_text(id, text) && length + strlen(line) + 2 < sizeof written) {
            length += static_cast<size_t>(snprintf(written + length, sizeof written - length, "%s\n", line));
            ++kept;
        }
        return kept == most_entries;
    });
    char aside[32];
    snprintf(aside, sizeof aside, "%s.%d", file_name, static_cast<int>(getpid()));
    // One left by a run of this number that was stopped midway.
    unlinkat(folder, aside, 0);
    const int fd = openat(folder, aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool whole = write(fd, written, length) == static_cast<ssize_t>(length);
        close(fd);
        if (!whole || renameat(folder, aside, folder, file_name) != 0)
            unlinkat(folder, aside, 0);
    }
    close(folder);
}
