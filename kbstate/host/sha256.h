// SHA-256, as FIPS 180-4 defines it: the kept keys are found by a digest
// of the keymap's text that nobody can forge a second text for.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t sha256_size = 32;

void sha256(const void* bytes, size_t length, uint8_t (&digest)[sha256_size]);
