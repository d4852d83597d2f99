// The image set both user interfaces load from the resources.
#include <QColor>
#include <QImage>
#include <QTest>

class tst_icons : public QObject
{
    Q_OBJECT
private slots:
    void everyImageIsThere_data()
    {
        QTest::addColumn<QString>("name");
        const char *names[] = {"bluetooth-icon", "cadence",  "chart",       "elapsed",  "elevationgain", "fan",
                               "heart_red",      "icon",     "inclination", "kcal",     "odometer",      "pace",
                               "resistance",     "signal-0", "signal-1",    "signal-2", "signal-3",      "speed",
                               "start",          "stop",     "watt",        "weight",   "zwift-on"};
        for (const char *name : names)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyImageIsThere()
    {
        QFETCH(QString, name);
        const QImage image(QStringLiteral(":/icons/icons/%1.png").arg(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(96, 96));

        // Something is drawn, and what is drawn reads on the dark window colour (53, 53, 53).
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        double lightness = 0;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x) {
                const QColor c = QColor::fromRgba(argb.pixel(x, y));
                if (c.alpha() > 200) {
                    ++drawn;
                    lightness += c.lightnessF();
                }
            }
        QVERIFY2(drawn > 96 * 96 / 20, qPrintable(name));
        QVERIFY2(lightness / drawn > 0.45, qPrintable(name));
    }
};

QTEST_MAIN(tst_icons)
#include "tst_icons.moc"
