// Preloaded by the tests to play a sandbox that refuses memfd_create, as
// some seccomp filters do.
#include <errno.h>

extern "C" int memfd_create(const char*, unsigned)
{
    errno = ENOSYS;
    return -1;
}
