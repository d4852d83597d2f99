#include "touchtarget.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

double touchtarget::measuredDpi(const QScreen *screen)
{
    if (!screen || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return 0;
    const QSizeF mm = screen->physicalSize();
    if (mm.width() <= 0 || mm.height() <= 0)
        return 0;
    const double dpi = screen->geometry().width() * screen->devicePixelRatio() / (mm.width() / 25.4);
    if (!std::isfinite(dpi) || dpi < 50 || dpi > 700)
        return 0;
    for (const double nominal : {96.0, 100.0})
        if (std::abs(dpi - nominal) < 1)
            return 0;
    return dpi;
}

int touchtarget::pixels(const QScreen *screen)
{
    const double measured = measuredDpi(screen);
    const double dpi = measured > 0 ? measured : assumedDpi;
    const double ratio = screen && screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    return int(std::ceil(millimetres / 25.4 * dpi / ratio));
}
