#include "adapterpoll.h"

adapterpoll::adapterpoll(std::function<state()> probe, int intervalMs, QObject *parent)
    : stackwatch(parent), m_probe(std::move(probe)), m_state(m_probe())
{
    if (intervalMs <= 0)
        return;
    connect(&m_timer, &QTimer::timeout, this, &adapterpoll::check);
    m_timer.start(intervalMs);
}

void adapterpoll::check()
{
    const state now = m_probe();
    if (now == m_state)
        return;
    m_state = now;
    emit changed(now);
}
