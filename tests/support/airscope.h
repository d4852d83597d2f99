#pragma once

#include <memory>

class simradio;

// The simulated air, installed as the process's radio for as long as this holds it. A test that
// wants a fresh air for each function renews it in init() and resets it in cleanup(); one whose
// PaceRelay lives for the process renews it once, in initTestCase(), and keeps it to the end.
class airscope
{
public:
    airscope();
    ~airscope();
    airscope(const airscope &) = delete;
    airscope &operator=(const airscope &) = delete;

    // Removes the air held so far, if any, and installs a new one.
    simradio *renew();
    // Removes the air: Qt Bluetooth is the radio again.
    void reset();
    // Lets the air go without removing it: it stays installed, for what lives for the process on
    // it, until another is installed.
    void release() { (void)held.release(); }

    simradio *get() const { return held.get(); }
    simradio *operator->() const { return held.get(); }
    operator simradio *() const { return held.get(); }

private:
    std::unique_ptr<simradio> held;
};
