#pragma once

#include "stackwatch.h"

#include <QTimer>

#include <functional>

// A stack watch that asks a probe: every intervalMs (0: only when check() is called). For stacks
// that announce nothing the program can follow.
class adapterpoll : public stackwatch
{
    Q_OBJECT
public:
    adapterpoll(std::function<state()> probe, int intervalMs, QObject *parent = nullptr);

    state current() const override { return m_state; }

public slots:
    void check();

private:
    std::function<state()> m_probe;
    state m_state;
    QTimer m_timer;
};
