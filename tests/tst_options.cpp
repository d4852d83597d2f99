// The command line: every option, the fixed order of the value options and their quirks.
#include "options.h"
#include "startup.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <memory>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::string>)

class tst_options : public QObject
{
    Q_OBJECT

    static bool parse(const QStringList &args)
    {
        std::vector<QByteArray> storage;
        storage.push_back("kestrun");
        for (const QString &a : args)
            storage.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        resetOptions();
        return parseCommandLine(int(storage.size()), argv.data());
    }

private slots:
    void defaults()
    {
        QVERIFY(!parse({}));
        QVERIFY(!forceQml);
        QVERIFY(noHeartService);
        QVERIFY(trainProgram.isNull());
        QCOMPARE(deviceName, QString(""));
        QCOMPARE(pollDeviceTime, 200u);
        QCOMPARE(int(bikeResistanceGain), 1);
        QCOMPARE(int(bikeResistanceOffset), 4);
        QVERIFY(!fullFtms);
    }

    void flags()
    {
        QVERIFY(parse({"-no-gui", "-qml", "-miles", "-no-console", "-test-resistance", "-no-log",
                       "-no-write-resistance", "-only-virtualbike", "-only-virtualtreadmill", "-unknown"}));
        QVERIFY(forceQml && miles && noConsole && testResistance && nologs && noWriteResistance);
        QVERIFY(onlyVirtualBike && onlyVirtualTreadmill);
        QVERIFY(parse({"-no-gui", "-full-ftms"}) && fullFtms);
        QVERIFY(!parse({"-No-Gui"})); // matched whole and case-sensitively
    }

    void values_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("train");
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("poll");
        QTest::addColumn<int>("gain");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("heart");

        QTest::newRow("plain") << QStringList{"-train", "p.xml", "-name", "ECH-SPORT"} << "p.xml"
                               << "ECH-SPORT" << 200u << 1 << 4 << false;
        QTest::newRow("train then name: the value is also taken as the option")
            << QStringList{"-train", "-name", "Domyos-TC"} << "-name"
            << "Domyos-TC" << 200u << 1 << 4 << false;
        QTest::newRow("gain 258 keeps the low byte")
            << QStringList{"-bike-resistance-gain", "258"} << QString() << "" << 200u << 2 << 4 << false;
        QTest::newRow("not a number is 0") << QStringList{"-poll-device-time", "fast", "-bike-resistance-offset", "x"}
                                           << QString() << "" << 0u << 1 << 0 << false;
        QTest::newRow("poll period") << QStringList{"-poll-device-time", "500"} << QString() << "" << 500u << 1 << 4
                                     << false;
        QTest::newRow("later heart option wins")
            << QStringList{"-no-heart-service", "-heart-service"} << QString() << "" << 200u << 1 << 4 << true;
        QTest::newRow("and the other way")
            << QStringList{"-heart-service", "-no-heart-service"} << QString() << "" << 200u << 1 << 4 << false;
        QTest::newRow("name last takes nothing") << QStringList{"-name"} << QString() << "" << 200u << 1 << 4 << false;
        QTest::newRow("train last takes nothing") << QStringList{"-train"} << ""
                                                  << "" << 200u << 1 << 4 << false;
        QTest::newRow("number last keeps its default")
            << QStringList{"-bike-resistance-gain"} << QString() << "" << 200u << 1 << 4 << false;
        QTest::newRow("a value is never a flag")
            << QStringList{"-name", "-heart-service"} << QString() << "-heart-service" << 200u << 1 << 4 << false;
        QTest::newRow("gain value compared with later names")
            << QStringList{"-bike-resistance-gain", "-bike-resistance-offset", "9"} << QString() << "" << 200u << 0 << 9
            << false;
    }

    void values()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, train);
        QFETCH(QString, name);
        QFETCH(uint, poll);
        QFETCH(int, gain);
        QFETCH(int, offset);
        QFETCH(bool, heart);
        parse(args);
        QCOMPARE(trainProgram, train);
        if (train.isNull())
            QVERIFY(trainProgram.isNull());
        QCOMPARE(deviceName, name);
        QCOMPARE(pollDeviceTime, poll);
        QCOMPARE(int(bikeResistanceGain), gain);
        QCOMPARE(int(bikeResistanceOffset), offset);
        QCOMPARE(!noHeartService, heart);
    }

    // A period the poll timer cannot take is refused rather than leaving the treadmill undriven.
    void pollPeriodRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<uint>("poll");
        QTest::newRow("zero") << "0" << false << 0u;
        QTest::newRow("largest") << "2147483647" << false << 2147483647u;
        QTest::newRow("one past") << "2147483648" << true << 200u;
        QTest::newRow("far past") << "99999999999999999999" << true << 200u;
        QTest::newRow("negative") << "-1" << true << 200u;
        QTest::newRow("not a number") << "fast" << false << 0u;
    }

    void pollPeriodRange()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        QFETCH(uint, poll);
        parse({"-poll-device-time", text});
        QCOMPARE(!optionError.isEmpty(), refused);
        if (refused)
            QVERIFY(optionError.contains(text));
        QCOMPARE(pollDeviceTime, poll);
        parse({});
        QVERIFY(optionError.isEmpty());
    }

    void limitOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("incline");
        QTest::addColumn<int>("resistance");
        QTest::newRow("none") << QStringList{} << false << -1.0 << -1.0 << -1;
        QTest::newRow("all three") << QStringList{"-max-speed", "12", "-max-incline", "4.5", "-max-resistance", "9"}
                                   << false << 12.0 << 4.5 << 9;
        QTest::newRow("down to the machines' steps")
            << QStringList{"-max-speed", "12.37", "-max-incline", "2.99", "-max-resistance", "7.9"} << false << 12.3
            << 2.9 << 7;
        QTest::newRow("a level belt") << QStringList{"-max-incline", "0"} << false << -1.0 << 0.0 << -1;
        QTest::newRow("speed below the slowest belt") << QStringList{"-max-speed", "0.5"} << true << -1.0 << -1.0 << -1;
        QTest::newRow("negative incline") << QStringList{"-max-incline", "-1"} << true << -1.0 << -1.0 << -1;
        QTest::newRow("resistance 0") << QStringList{"-max-resistance", "0"} << true << -1.0 << -1.0 << -1;
        QTest::newRow("not a number") << QStringList{"-max-speed", "fast"} << true << -1.0 << -1.0 << -1;
        QTest::newRow("trailing text") << QStringList{"-max-speed", "12kmh"} << true << -1.0 << -1.0 << -1;
        QTest::newRow("no value: refused, a limit was meant")
            << QStringList{"-max-speed"} << true << -1.0 << -1.0 << -1;
    }

    void limitOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, refused);
        QFETCH(double, speed);
        QFETCH(double, incline);
        QFETCH(int, resistance);
        parse(args);
        QCOMPARE(!optionError.isEmpty(), refused);
        QCOMPARE(maxSpeed, speed);
        QCOMPARE(maxIncline, incline);
        QCOMPARE(maxResistance, resistance);
        parse({});
        QCOMPARE(maxSpeed, -1.0);
    }

    void requirePairingOption()
    {
        parse({"-require-pairing", "-no-gui"});
        QVERIFY(requirePairing);
        parse({});
        QVERIFY(!requirePairing);
    }

    void allowCentralOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("refusedText"); // empty: taken
        QTest::addColumn<QStringList>("centrals");
        QTest::newRow("none") << QStringList{} << QString() << QStringList{};
        QTest::newRow("one, written in lower case") << QStringList{"-allow-central", "00:1a:7d:da:71:13", "-no-gui"}
                                                    << QString() << QStringList{"00:1A:7D:DA:71:13"};
        QTest::newRow("repeated, the same one once")
            << QStringList{"-allow-central",    "00:1A:7D:DA:71:13", "-allow-central",
                           "C0:FF:EE:00:00:01", "-allow-central",    "00:1a:7d:da:71:13"}
            << QString() << QStringList{"00:1A:7D:DA:71:13", "C0:FF:EE:00:00:01"};
        QTest::newRow("a name") << QStringList{"-allow-central", "phone"} << "\"phone\"" << QStringList{};
        QTest::newRow("without colons") << QStringList{"-allow-central", "001A7DDA7113"} << "\"001A7DDA7113\""
                                        << QStringList{};
        QTest::newRow("the null address")
            << QStringList{"-allow-central", "00:00:00:00:00:00"} << "\"00:00:00:00:00:00\"" << QStringList{};
        QTest::newRow("one good, one bad")
            << QStringList{"-allow-central", "00:1A:7D:DA:71:13", "-allow-central", "00:1A:7D:DA:71"}
            << "\"00:1A:7D:DA:71\"" << QStringList{"00:1A:7D:DA:71:13"};
        QTest::newRow("no value") << QStringList{"-allow-central"} << "\"\"" << QStringList{};
    }

    void allowCentralOption()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, refusedText);
        QFETCH(QStringList, centrals);
        parse(args);
        if (refusedText.isEmpty()) {
            QVERIFY2(optionError.isEmpty(), qPrintable(optionError));
        } else {
            QVERIFY(optionError.startsWith("-allow-central takes a Bluetooth address"));
            QVERIFY2(optionError.endsWith(refusedText), qPrintable(optionError));
        }
        QCOMPARE(allowCentrals, centrals);
        parse({});
        QVERIFY(allowCentrals.isEmpty());
    }

    void dataDirAndVersion()
    {
        parse({"-data-dir", "runs", "-version", "-no-gui"});
        QCOMPARE(dataDir, QString("runs"));
        QVERIFY(showVersion);
        parse({"-data-dir"});
        QVERIFY(dataDir.isEmpty());
        QVERIFY(!showVersion);
        // Like every value, the folder is never taken as a flag.
        parse({"-data-dir", "-version"});
        QCOMPARE(dataDir, QString("-version"));
        QVERIFY(!showVersion);
    }

    void heartStrapOption()
    {
        parse({"-heart-strap", "Polar H10", "-no-gui"});
        QCOMPARE(heartStrap, QString("Polar H10"));
        parse({});
        QVERIFY(heartStrap.isEmpty());
        // The value is never taken as a flag; given last, there is none.
        parse({"-heart-strap", "-no-gui"});
        QCOMPARE(heartStrap, QString("-no-gui"));
        parse({"-no-gui", "-heart-strap"});
        QVERIFY(heartStrap.isEmpty());
    }

    void notifySocketsOption()
    {
        parse({});
        QVERIFY(notifySockets);
        parse({"-no-notify-sockets", "-no-gui"});
        QVERIFY(!notifySockets);
        parse({"-notify-sockets", "-no-gui"});
        QVERIFY(notifySockets);
        parse({"-no-gui"});
        QVERIFY(notifySockets);
    }

    void workoutOptions()
    {
        parse({});
        QCOMPARE(workoutsDir, QString("workouts"));
        QVERIFY(!noWorkouts);
        parse({"-workouts", "rides", "-no-workouts"});
        QCOMPARE(workoutsDir, QString("rides"));
        QVERIFY(noWorkouts);
        // Given as the very last argument, the folder keeps its default.
        parse({"-workouts"});
        QCOMPARE(workoutsDir, QString("workouts"));
        QVERIFY(!noWorkouts);
        parse({"-workouts", "-no-workouts"});
        QCOMPARE(workoutsDir, QString("-no-workouts"));
        QVERIFY(!noWorkouts);
    }

    void simulateOption()
    {
        parse({"-simulate", "domyos-treadmill", "-no-gui"});
        QVERIFY(simulate);
        QCOMPARE(simulateName, QString("domyos-treadmill"));
        parse({"-simulate"});
        QVERIFY(simulate);
        QVERIFY(simulateName.isEmpty());
    }

    // The application object each set-up gets: none of the kinds above the one it needs.
    void applicationObject_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kind");
        QTest::newRow("headless") << QStringList{"-no-gui"} << "QCoreApplication";
        QTest::newRow("headless wins over the dashboard") << QStringList{"-qml", "-no-gui"} << "QCoreApplication";
        QTest::newRow("dashboard") << QStringList{"-qml"} << "QGuiApplication";
        QTest::newRow("window") << QStringList{} << "QApplication";
    }

    void applicationObject()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, kind);
        std::vector<QByteArray> storage = {"kestrun", "-platform", "offscreen"};
        for (const QString &a : args)
            storage.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        int argc = int(storage.size());
        resetOptions();
        std::unique_ptr<QCoreApplication> app(createApplication(argc, argv.data()));
        QVERIFY(app);
        QCOMPARE(QString(app->metaObject()->className()), kind);
    }

    // The widgets set-up: Fusion and the dark palette, with Disabled entries overriding All.
    void widgetsApplication()
    {
        std::vector<QByteArray> storage = {"kestrun"};
        std::vector<char *> argv = {storage[0].data(), nullptr};
        int argc = 1;
        resetOptions();
        QCoreApplication *app = createApplication(argc, argv.data());
        QVERIFY(qobject_cast<QApplication *>(app));
        QCOMPARE(QApplication::style()->objectName().toLower(), QString("fusion"));
        const QPalette p = QApplication::palette();
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor(53, 53, 53));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));
        QCOMPARE(p.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Highlight), QColor(80, 80, 80));
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor(42, 130, 218));
        QCOMPARE(p.color(QPalette::Active, QPalette::BrightText), QColor(Qt::red));
        delete app;
    }
};

QTEST_APPLESS_MAIN(tst_options)
#include "tst_options.moc"
