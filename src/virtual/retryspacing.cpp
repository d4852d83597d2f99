/*
 * Hands out waits that double until reset() brings back the first one.
 */
#include "retryspacing.h"

retryspacing::retryspacing(int firstMs, int maxMs) : first(firstMs), ceiling(maxMs), nextMs(firstMs)
{}

int retryspacing::take()
{
    const int now = nextMs;
    // With the defaults, 8000 doubles to 16000, which is past half of 30000, so 30000 follows.
    nextMs = nextMs >= ceiling / 2 ? ceiling : nextMs * 2;
    return now;
}

void retryspacing::reset()
{
    nextMs = first;
}
