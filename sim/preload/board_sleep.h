// Sleeps on the board clock. In virtual time a sleep returns at once and moves the board clock on;
// in real time it sleeps on the host. Either way a --sigint-at moment inside the sleep ends it there.
#pragma once

#include <cstdint>

// Whether sleeps need the board at all; when not, the replaced sleep calls go straight to the C library.
bool board_sleep_intercepts(void);
// Sleeps duration_ns. Returns 0, or EINTR with *unslept_ns set when a signal cut the sleep short.
int board_sleep_ns(std::int64_t duration_ns, std::int64_t *unslept_ns);
