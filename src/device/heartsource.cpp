#include "heartsource.h"

heartsource::heartsource(QObject *parent) : QObject(parent)
{
    silence.setSingleShot(true);
    silence.setInterval(silenceMs);
    silence.setTimerType(Qt::PreciseTimer);
    connect(&silence, &QTimer::timeout, this,
            [this] { useMachine(QStringLiteral("the strap has been silent for 5 s")); });
}

void heartsource::strapMeasured(const QByteArray &value)
{
    const heartmeasurement::reading r = heartmeasurement::parse(value);
    if (r.valid && r.contactSupported && !r.contactDetected) {
        useMachine(QStringLiteral("the strap has no contact"));
        return;
    }
    // A value that cannot be read, or 0, is no news: the strap counts as silent until the next.
    if (!r.usable())
        return;
    strapBpm = r.bpm8();
    silence.start();
    if (!fromStrap) {
        fromStrap = true;
        emit debug(QStringLiteral("heart rate source: strap, ") + QString::number(strapBpm) + QStringLiteral(" bpm"));
    }
}

void heartsource::useMachine(const QString &why)
{
    silence.stop();
    if (!fromStrap)
        return;
    fromStrap = false;
    emit debug(QStringLiteral("heart rate source: machine, ") + why);
}
