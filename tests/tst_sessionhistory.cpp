// The session's samples for the charts: the last minutes as they were, the older ones averaged
// into a summary that stays bounded however long the session goes on.
#include "sessionhistory.h"

#include <QTest>

#include <cmath>
#include <cstddef>
#include <malloc.h>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// GCC ships the runtime but not its headers; the call is the runtime's public interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
constexpr qint64 startMs = 1700000000000;

SessionLine at(int k, double speed)
{
    return SessionLine(speed, 1, k / 1000.0, 100, 3, 120, SessionLine::paceSeconds(speed), startMs + qint64(k) * 1000);
}

// Bytes the process holds on the heap; under AddressSanitizer its own count.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
#endif
}
} // namespace

class tst_sessionhistory : public QObject
{
    Q_OBJECT
private slots:
    void shortSessionAsItWas()
    {
        sessionhistory h;
        QVERIFY(h.isEmpty());
        QCOMPARE(h.points().size(), 0);
        for (int k = 0; k < sessionhistory::recentLimit; ++k)
            h.append(at(k, k % 7));
        QCOMPARE(h.size(), qint64(sessionhistory::recentLimit));
        QCOMPARE(h.startMs(), startMs);
        const QVector<SessionLine> points = h.points();
        QCOMPARE(points.size(), sessionhistory::recentLimit);
        for (int k = 0; k < points.size(); ++k) {
            QCOMPARE(points.at(k).timeMs, startMs + qint64(k) * 1000);
            QCOMPARE(points.at(k).speed, double(k % 7));
        }
        QCOMPARE(h.last().speed, double((sessionhistory::recentLimit - 1) % 7));
    }

    // An older point is the average of the samples it stands for; a value only some of them have
    // (a pace, a target) is the average of those, and none where none has it.
    void summaryAverages()
    {
        sessionhistory h;
        for (int k = 0; k < 2; ++k) {
            SessionLine s = at(k, k == 0 ? 0 : 12);
            s.heart = uint8_t(k == 0 ? 100 : 111);
            s.watt = uint16_t(k == 0 ? 3000 : 2000);
            s.inclination = k == 0 ? 0.5 : 1.0;
            if (k == 1)
                s.targetSpeed = 12;
            h.append(s);
        }
        // Enough samples after them to push both into a summary point of two.
        const int more = sessionhistory::summaryLimit + sessionhistory::recentLimit;
        for (int k = 2; k < 2 + more; ++k)
            h.append(at(k, 10));
        QCOMPARE(h.summaryWidth(), 2);
        const SessionLine first = h.points().first();
        QCOMPARE(first.speed, 6.0);
        QCOMPARE(first.inclination, 0.75);
        QCOMPARE(int(first.heart), 106); // 105.5, rounded
        QCOMPARE(int(first.watt), 2500);
        QCOMPARE(first.pace, 300.0); // the one sample that had a pace
        QCOMPARE(first.targetSpeed, 12.0);
        QVERIFY(std::isnan(first.targetInclination));
        QCOMPARE(first.timeMs, startMs + 500);
        QCOMPARE(first.distance, 0.001); // where the run ended
    }

    void pointsInOrderOfTime()
    {
        sessionhistory h;
        for (int k = 0; k < 20000; ++k)
            h.append(at(k, 10));
        const QVector<SessionLine> points = h.points();
        for (int i = 1; i < points.size(); ++i)
            QVERIFY2(points.at(i).timeMs > points.at(i - 1).timeMs, qPrintable(QString::number(i)));
        QCOMPARE(points.last().timeMs, startMs + 19999 * 1000);
    }

    // A day at one sample a second: some 1,300 points, in well under half a megabyte.
    void aDayInBoundedMemory()
    {
        const int day = 24 * 3600;
        const qint64 before = heapInUse();
        auto h = std::make_unique<sessionhistory>();
        qint64 most = 0;
        for (int k = 0; k < day; ++k) {
            h->append(at(k, 8 + k % 5));
            if (k % 600 == 0)
                most = std::max(most, heapInUse() - before);
        }
        const qint64 end = heapInUse() - before;
        most = std::max(most, end);
        const QVector<SessionLine> points = h->points();
        QCOMPARE(h->size(), qint64(day));
        QCOMPARE(h->summaryWidth(), 128);
        QVERIFY2(points.size() <= sessionhistory::recentLimit + sessionhistory::summaryLimit + 1,
                 qPrintable(QString::number(points.size())));
        QCOMPARE(points.first().timeMs, startMs + 63500); // the first 128 seconds' middle
        qInfo().noquote() << "a day of samples:" << points.size() << "points," << most / 1024
                          << "kB at most while it was recorded," << end / 1024 << "kB at the end";
        QVERIFY2(most < 512 * 1024, qPrintable(QString::number(most)));
    }
};

QTEST_APPLESS_MAIN(tst_sessionhistory)
#include "tst_sessionhistory.moc"
