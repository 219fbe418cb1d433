// Milliseconds, for the Wayland layer's bounded waits.
#pragma once

#include <time.h>

inline long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

inline void pause_ms(long ms)
{
    const timespec a_while = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&a_while, nullptr);
}
