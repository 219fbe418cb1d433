// How long an X display has to answer, in whole seconds: LOCKKEYS_X_TIMEOUT
// within these bounds, or the default where it is unset. The manual pages
// are made with the same numbers.
#pragma once

inline constexpr unsigned x_timeout_default_seconds = 10;
inline constexpr unsigned x_timeout_most_seconds = 3600;
