#include "kbstate/host/host_layer.h"

#include "output/host/report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Open and locked while a guard is held, so that the read and the write
// inside it use the same descriptor and the same lock.
int held_fd = -1;

// The call again for as long as a signal interrupts it; its own result
// type, so that pread's ssize_t stays one.
template <typename Call>
auto retrying(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// Anything but a regular file is refused before it is opened: opening a
// FIFO or a device would disturb whatever is at its other end.
void check_kind(const struct stat& st, const char* path)
{
    if (S_ISDIR(st.st_mode))
        fail_on("cannot use", path, "it is a directory");
    if (!S_ISREG(st.st_mode))
        fail_on("cannot use", path, "it is not a regular file");
}

// Never creates, truncates or grows the file: the byte is there or the
// command stops before touching anything.
int open_state_file(const char* path, int access)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        fail_on("cannot open", path, strerror(errno));
    check_kind(st, path);
    // O_NONBLOCK: should a FIFO take the file's place after the check, the
    // open does not hang; the checks on the descriptor refuse it. It also
    // makes a lease another process holds on the file refuse the open
    // (EWOULDBLOCK) rather than wait: that is waited out here, as a lock
    // is, until the holder lets go or the kernel breaks the lease.
    int fd;
    while ((fd = retrying([&] { return open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); })) < 0
           && errno == EWOULDBLOCK) {
        const timespec a_while = {0, 10'000'000};
        nanosleep(&a_while, nullptr);
    }
    if (fd < 0)
        fail_on("cannot open", path, strerror(errno));
    // With standard output or error closed the file would take its number,
    // and a message meant for it would land in the state file.
    if (fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (high < 0)
            fail_on("cannot open", path, strerror(errno));
        close(fd);
        fd = high;
    }
    return fd;
}

// Checked once the file is open and locked, so the checks hold for the
// very file that is read and written.
void check_one_byte(const struct stat& st, const char* path)
{
    check_kind(st, path);
    if (st.st_size != 1)
        fail_on("cannot use", path, "it must hold exactly one byte");
}

// Opens the file and takes the lock. A writer that replaces the file by a
// rename, or removes it, while we wait leaves us holding an inode that no
// name leads to: whatever we wrote there would be lost. So once the lock is
// held, the name must still lead to the locked file; if another file has
// taken its place, that one is locked instead.
int open_locked(const char* path, int access, int lock)
{
    for (;;) {
        const int fd = open_state_file(path, access);
        if (retrying([&] { return flock(fd, lock); }) != 0)
            fail_on("cannot lock", path, strerror(errno));
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) != 0)
            fail_on("cannot examine", path, strerror(errno));
        const bool still_named = stat(path, &named) == 0;
        if (!still_named && errno != ENOENT)
            fail_on("cannot examine", path, strerror(errno));
        if (!still_named)
            fail_on("cannot use", path, "it was removed while waiting for the lock");
        if (named.st_dev == held.st_dev && named.st_ino == held.st_ino && held.st_nlink > 0) {
            check_one_byte(held, path);
            return fd;
        }
        close(fd);
    }
}

uint8_t read_byte(int fd, const char* path)
{
    uint8_t value = 0;
    const ssize_t got = retrying([&] { return pread(fd, &value, 1, 0); });
    if (got != 1)
        fail_on("cannot read", path, got < 0 ? strerror(errno) : "it is empty");
    return value;
}

void write_byte(int fd, const char* path, uint8_t value)
{
    const ssize_t put = retrying([&] { return pwrite(fd, &value, 1, 0); });
    if (put != 1)
        fail_on("cannot write", path, put < 0 ? strerror(errno) : "nothing written");
}

uint8_t state_file_read(const char* path)
{
    if (held_fd >= 0)
        return read_byte(held_fd, path);
    // Shared: a writer that follows the lock rules is never seen halfway.
    const int fd = open_locked(path, O_RDONLY, LOCK_SH);
    const uint8_t value = read_byte(fd, path);
    close(fd);
    return value;
}

// Only ever inside a guard: the whole byte goes, whatever changed.
void state_file_write(const char* path, uint8_t value, uint8_t)
{
    write_byte(held_fd, path, value);
}

void state_file_hold(const char* path)
{
    held_fd = open_locked(path, O_RDWR, LOCK_EX);
}

void state_file_release(const char* path)
{
    // Closing drops the lock, before the message goes out. A file system
    // may report only here that the byte did not reach it.
    const int fd = held_fd;
    held_fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
        char why[128];
        snprintf(why, sizeof why, "%s; the byte may have been changed", strerror(errno));
        fail_on("cannot write", path, why);
    }
}

} // namespace

const host_layer state_file_layer = {state_file_read, state_file_write, state_file_hold, state_file_release};
