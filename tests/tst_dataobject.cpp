// One dashboard tile as QML sees it.
#include "dataobject.h"

#include <QSignalSpy>
#include <QTest>

// Builds a tile, changes its value or id, and reads it back through the C++ getters and through
// the property system, the route QML takes. Property names are plain strings there, so a renamed
// property still compiles and shows up as an empty QVariant. No event loop runs, as setValue()
// emits its signal before it returns.
class tst_dataobject : public QObject
{
    Q_OBJECT
private slots:
    void properties()
    {
        DataObject d(QStringLiteral("Watt"), QStringLiteral("icons/icons/watt.png"), QStringLiteral("0"), false,
                     QStringLiteral("watt"));
        QCOMPARE(d.plusName(), QString("watt_plus"));
        QCOMPARE(d.minusName(), QString("watt_minus"));
        QVERIFY(d.visibleItem());
        QCOMPARE(d.property("plusName").toString(), QString("watt_plus"));
        QSignalSpy changed(&d, &DataObject::valueChanged);
        d.setValue(QStringLiteral("12"));
        d.setValue(QStringLiteral("12"));
        QCOMPARE(changed.size(), 2); // every refresh reaches the screen, changed or not
        QCOMPARE(changed.last().first().toString(), QString("12"));
        QCOMPARE(d.property("value").toString(), QString("12"));
    }

    void buttonNamesFollowTheId()
    {
        // The button names are computed from the id on each read.
        DataObject d(QStringLiteral("Fan Speed"), QStringLiteral("icons/icons/fan.png"), QStringLiteral("0"), true,
                     QStringLiteral("fan"));
        QCOMPARE(d.property("minusName").toString(), QString("fan_minus"));
        // Written straight to the field, so the next read has to derive speed_plus from it; a name
        // stored at construction would still be fan_plus.
        d.tileId = QStringLiteral("speed");
        QCOMPARE(d.property("plusName").toString(), QString("speed_plus"));
        QCOMPARE(d.property("name").toString(), QString("Fan Speed"));
        QCOMPARE(d.property("icon").toString(), QString("icons/icons/fan.png"));
        QCOMPARE(d.property("writable").toBool(), true);
        QCOMPARE(d.property("visibleItem").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(tst_dataobject)
#include "tst_dataobject.moc"
