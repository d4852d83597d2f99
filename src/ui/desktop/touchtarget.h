#pragma once

class QScreen;

// The smallest side a control is given, so that a finger finds it: 9 mm on the screen at hand.
class touchtarget
{
public:
    static constexpr double millimetres = 9;
    // A 7-inch panel of 800 x 480, the smallest screen the bridge is fixed to: a screen that does
    // not say how big it is (a virtual or headless display, a panel without size data) is taken
    // for one, so its controls are never smaller than 9 mm there.
    static constexpr double assumedDpi = 133;

    // The screen's dots per inch from the size it reports, or 0 when it reports none of its own:
    // no size, a size past belief, or the nominal 96 or 100 dpi that X servers and Qt give a
    // display they know nothing of.
    static double measuredDpi(const QScreen *screen);
    // 9 mm in the screen's logical pixels.
    static int pixels(const QScreen *screen);
};
