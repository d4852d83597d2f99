#pragma once

// Spacing of repeated attempts after failures: the first wait is short, each further one doubles
// up to a ceiling, and a success starts over. Keeps a failing adapter from being hammered.
class retryspacing
{
public:
    explicit retryspacing(int firstMs = 1000, int maxMs = 30000);

    // The wait before the next attempt; the one after it is twice as long, up to the ceiling.
    int take();
    int peek() const { return nextMs; }
    void reset();

private:
    int first;
    int ceiling;
    int nextMs;
};
