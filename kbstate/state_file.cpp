#include "kbstate/state_file.h"

#include "console/console_host.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Open and locked while a guard is held, so that the read and the write
// inside it use the same descriptor and the same lock.
int held_fd = -1;

[[noreturn]] void fail_on(const char* what, const char* path, const char* why)
{
    char problem[512];
    snprintf(problem, sizeof problem, "%s %s: %s", what, path, why);
    fail(problem, 2);
}

// Never creates, truncates or grows the file: the byte is there or the
// command stops before touching anything.
int open_state_file(const char* path, int access)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
    int fd = open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

// Checked once the file is open (and locked, in a guard), so the checks hold
// for the very file that is read and written.
void check_one_byte(int fd, const char* path)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail_on("cannot examine", path, strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail_on("cannot use", path, "it is a directory");
    if (!S_ISREG(st.st_mode))
        fail_on("cannot use", path, "it is not a regular file");
    if (st.st_size != 1)
        fail_on("cannot use", path, "it must hold exactly one byte");
}

uint8_t read_byte(int fd, const char* path)
{
    uint8_t value = 0;
    ssize_t got;
    do
        got = pread(fd, &value, 1, 0);
    while (got < 0 && errno == EINTR);
    if (got != 1)
        fail_on("cannot read", path, got < 0 ? strerror(errno) : "it is empty");
    return value;
}

void write_byte(int fd, const char* path, uint8_t value)
{
    ssize_t put;
    do
        put = pwrite(fd, &value, 1, 0);
    while (put < 0 && errno == EINTR);
    if (put != 1)
        fail_on("cannot write", path, put < 0 ? strerror(errno) : "nothing written");
}

} // namespace

uint8_t state_file_read(const char* path)
{
    if (held_fd >= 0)
        return read_byte(held_fd, path);
    const int fd = open_state_file(path, O_RDONLY);
    check_one_byte(fd, path);
    const uint8_t value = read_byte(fd, path);
    close(fd);
    return value;
}

void state_file_write(const char* path, uint8_t value)
{
    if (held_fd >= 0) {
        write_byte(held_fd, path, value);
        return;
    }
    const int fd = open_state_file(path, O_RDWR);
    check_one_byte(fd, path);
    write_byte(fd, path, value);
    close(fd);
}

void state_file_hold(const char* path)
{
    const int fd = open_state_file(path, O_RDWR);
    int locked;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        fail_on("cannot lock", path, strerror(errno));
    check_one_byte(fd, path);
    held_fd = fd;
}

void state_file_release()
{
    // Closing drops the lock, before the message goes out.
    close(held_fd);
    held_fd = -1;
}
