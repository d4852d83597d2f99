// The command line: every option, the fixed order of the value options and their quirks, and
// what is refused.
#include "options.h"
#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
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
                       "-no-write-resistance", "-only-virtualbike", "-only-virtualtreadmill"}));
        QVERIFY2(optionError.isEmpty(), qPrintable(optionError));
        QVERIFY(forceQml && miles && noConsole && testResistance && nologs && noWriteResistance);
        QVERIFY(onlyVirtualBike && onlyVirtualTreadmill);
        QVERIFY(parse({"-no-gui", "-full-ftms"}) && fullFtms);
        // Matched whole and case-sensitively: anything else is refused, not ignored.
        QVERIFY(!parse({"-No-Gui"}));
        QCOMPARE(optionError, QString("unknown option -No-Gui; did you mean -no-gui?"));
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
        QTest::addColumn<QString>("error"); // empty: the command line can be run

        QTest::newRow("plain") << QStringList{"-train", "p.xml", "-name", "ECH-SPORT"} << "p.xml"
                               << "ECH-SPORT" << 200u << 1 << 4 << false << "";
        QTest::newRow("train then name: the value is also taken as the option")
            << QStringList{"-train", "-name", "Domyos-TC"} << "-name"
            << "Domyos-TC" << 200u << 1 << 4 << false << "";
        QTest::newRow("gain 258 is no byte")
            << QStringList{"-bike-resistance-gain", "258"} << QString() << "" << 200u << 1 << 4 << false
            << "-bike-resistance-gain takes a number from 0 to 255, not \"258\"";
        QTest::newRow("not a number is refused")
            << QStringList{"-poll-device-time", "fast", "-bike-resistance-offset", "x"} << QString() << "" << 200u << 1
            << 4 << false << "-poll-device-time takes a period in milliseconds from 100 to 1000, not \"fast\"";
        QTest::newRow("poll period") << QStringList{"-poll-device-time", "500"} << QString() << "" << 500u << 1 << 4
                                     << false << "";
        QTest::newRow("later heart option wins")
            << QStringList{"-no-heart-service", "-heart-service"} << QString() << "" << 200u << 1 << 4 << true << "";
        QTest::newRow("and the other way")
            << QStringList{"-heart-service", "-no-heart-service"} << QString() << "" << 200u << 1 << 4 << false << "";
        QTest::newRow("name last takes nothing")
            << QStringList{"-name"} << QString() << "" << 200u << 1 << 4 << false << "-name needs a value";
        QTest::newRow("train last takes nothing") << QStringList{"-train"} << ""
                                                  << "" << 200u << 1 << 4 << false << "-train needs a value";
        QTest::newRow("number last keeps its default")
            << QStringList{"-bike-resistance-gain"} << QString() << "" << 200u << 1 << 4 << false
            << "-bike-resistance-gain needs a value";
        QTest::newRow("a value is never a flag")
            << QStringList{"-name", "-heart-service"} << QString() << "-heart-service" << 200u << 1 << 4 << false << "";
        QTest::newRow("gain value compared with later names")
            << QStringList{"-bike-resistance-gain", "-bike-resistance-offset", "9"} << QString() << "" << 200u << 1 << 9
            << false << "-bike-resistance-gain takes a number from 0 to 255, not \"-bike-resistance-offset\"";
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
        QFETCH(QString, error);
        parse(args);
        QCOMPARE(optionError, error);
        QCOMPARE(trainProgram, train);
        if (train.isNull())
            QVERIFY(trainProgram.isNull());
        QCOMPARE(deviceName, name);
        QCOMPARE(pollDeviceTime, poll);
        QCOMPARE(int(bikeResistanceGain), gain);
        QCOMPARE(int(bikeResistanceOffset), offset);
        QCOMPARE(!noHeartService, heart);
    }

    // Every option, with a value that it takes and with those it refuses, and what is none of
    // ours: exactly what the user is told (empty: the command line can be run).
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        const QString poll = "-poll-device-time takes a period in milliseconds from 100 to 1000, not ";
        const QString gain = "-bike-resistance-gain takes a number from 0 to 255, not ";
        const QString offset = "-bike-resistance-offset takes a number from 0 to 255, not ";
        const QString centrals = "-max-centrals takes a number from 1 to 16, not ";
        const QString speed = "-max-speed takes a number from 1 to 1000, not ";
        const QString incline = "-max-incline takes a number from 0 to 1000, not ";
        const QString resistance = "-max-resistance takes a number from 1 to 1000, not ";
        const QString address = "-allow-central takes a Bluetooth address such as 00:11:22:33:44:55, not ";
        auto row = [](const char *name, const QStringList &args, const QString &error) {
            QTest::newRow(name) << args << error;
        };

        row("every flag",
            QString("-no-gui -qml -miles -no-console -test-resistance -no-log -no-write-resistance -no-heart-service "
                    "-heart-service -only-virtualbike -only-virtualtreadmill -full-ftms -notify-sockets "
                    "-no-notify-sockets -require-pairing -no-workouts -version -help --help")
                .split(' '),
            "");
        row("a flag takes no value", {"-no-gui=1"}, "unknown option -no-gui=1; did you mean -no-gui?");

        for (const char *option : {"-train", "-name", "-simulate", "-machine-adapter", "-peripheral-adapter",
                                   "-data-dir", "-heart-strap", "-workouts"}) {
            row(qPrintable(QString(option) + " text"), {option, "x y.z"}, "");
            row(qPrintable(QString(option) + " last"), {"-no-gui", option}, QString(option) + " needs a value");
        }

        row("poll floor", {"-poll-device-time", "100"}, "");
        row("poll ceiling", {"-poll-device-time", "1000"}, "");
        row("poll below the floor", {"-poll-device-time", "99"}, poll + "\"99\"");
        row("poll 0", {"-poll-device-time", "0"}, poll + "\"0\"");
        row("poll above the ceiling", {"-poll-device-time", "1001"}, poll + "\"1001\"");
        row("poll negative", {"-poll-device-time", "-200"}, poll + "\"-200\"");
        row("poll past 32 bits", {"-poll-device-time", "4294967496"}, poll + "\"4294967496\"");
        row("poll past 64 bits", {"-poll-device-time", "99999999999999999999"}, poll + "\"99999999999999999999\"");
        row("poll text", {"-poll-device-time", "abc"}, poll + "\"abc\"");
        row("poll nan", {"-poll-device-time", "nan"}, poll + "\"nan\"");
        row("poll infinite", {"-poll-device-time", "inf"}, poll + "\"inf\"");
        row("poll trailing text", {"-poll-device-time", "5x"}, poll + "\"5x\"");
        row("poll 1e309", {"-poll-device-time", "1e309"}, poll + "\"1e309\"");
        row("poll with a fraction", {"-poll-device-time", "200.5"}, poll + "\"200.5\"");
        row("poll with a blank", {"-poll-device-time", " 200"}, poll + "\" 200\"");
        row("poll empty", {"-poll-device-time", ""}, poll + "\"\"");
        row("poll last", {"-poll-device-time"}, "-poll-device-time needs a value");

        row("gain and offset lowest", {"-bike-resistance-gain", "0", "-bike-resistance-offset", "0"}, "");
        row("gain and offset highest", {"-bike-resistance-gain", "255", "-bike-resistance-offset", "255"}, "");
        row("gain 256", {"-bike-resistance-gain", "256"}, gain + "\"256\"");
        row("gain negative", {"-bike-resistance-gain", "-1"}, gain + "\"-1\"");
        row("gain text", {"-bike-resistance-gain", "x"}, gain + "\"x\"");
        row("gain 1e309", {"-bike-resistance-gain", "1e309"}, gain + "\"1e309\"");
        row("offset 258", {"-bike-resistance-offset", "258"}, offset + "\"258\"");
        row("offset trailing text", {"-bike-resistance-offset", "4x"}, offset + "\"4x\"");
        row("offset nan", {"-bike-resistance-offset", "nan"}, offset + "\"nan\"");
        row("offset last", {"-bike-resistance-offset"}, "-bike-resistance-offset needs a value");

        row("centrals 1 and 16", {"-max-centrals", "1", "-max-centrals", "16"}, "");
        row("centrals 0", {"-max-centrals", "0"}, centrals + "\"0\"");
        row("centrals 17", {"-max-centrals", "17"}, centrals + "\"17\"");
        row("centrals 1e309", {"-max-centrals", "1e309"}, centrals + "\"1e309\"");
        row("centrals trailing text", {"-max-centrals", "5x"}, centrals + "\"5x\"");
        row("centrals last", {"-max-centrals"}, "-max-centrals needs a value");

        row("limits", {"-max-speed", "12.5", "-max-incline", "0", "-max-resistance", "1000"}, "");
        row("speed below the slowest belt", {"-max-speed", "0.5"}, speed + "\"0.5\"");
        row("speed 1001", {"-max-speed", "1001"}, speed + "\"1001\"");
        row("speed nan", {"-max-speed", "nan"}, speed + "\"nan\"");
        row("speed infinite", {"-max-speed", "inf"}, speed + "\"inf\"");
        row("speed empty", {"-max-speed", ""}, speed + "\"\"");
        row("incline negative", {"-max-incline", "-1"}, incline + "\"-1\"");
        row("incline trailing text", {"-max-incline", "4%"}, incline + "\"4%\"");
        row("resistance 0", {"-max-resistance", "0"}, resistance + "\"0\"");
        row("resistance text", {"-max-resistance", "hard"}, resistance + "\"hard\"");
        row("resistance last", {"-max-resistance"}, "-max-resistance needs a value");

        row("central", {"-allow-central", "00:1A:7D:DA:71:13"}, "");
        row("central by name", {"-allow-central", "phone"}, address + "\"phone\"");
        row("central last", {"-allow-central"}, "-allow-central needs a value");

        row("a typing slip", {"-max-sped", "5"}, "unknown option -max-sped; did you mean -max-speed?");
        row("two hyphens", {"--max-speed", "5"}, "unknown option --max-speed; did you mean -max-speed?");
        row("Qt's, misspelt", {"-platfrom", "offscreen"}, "unknown option -platfrom; did you mean -platform?");
        row("nothing near", {"-unknown"}, "unknown option -unknown; see -help");
        row("a bare word", {"-no-gui", "stray"}, "unexpected argument \"stray\"");
        row("a bare word near an option", {"max-speed", "5"},
            "unexpected argument \"max-speed\"; did you mean -max-speed?");
        row("an empty argument", {""}, "unexpected argument \"\"");
        row("the first fault is told", {"-max-centrals", "0", "-bogus"}, centrals + "\"0\"");
        row("a consumed value is never unknown", {"-data-dir", "-bogus", "-name", "stray"}, "");
        row("the cascade's option then lacks its value", {"-train", "-name"}, "-name needs a value");

        row("Qt's options, with their values",
            QString("-platform offscreen -platformpluginpath p -platformtheme t -plugin evdevtouch "
                    "-qmljsdebugger=port:1234 -qmljsdebugger port:1234 -qwindowgeometry 100x100+50+50 "
                    "-qwindowtitle t -qwindowicon i -reverse -session s -testability -style Fusion -style=Fusion "
                    "-stylesheet s.qss -stylesheet=s.qss -widgetcount -display :0 -geometry 100x100 -title t "
                    "-icon i -nograb -dograb -visual 33 -qdevel -qdebug")
                .split(' '),
            "");
        row("Qt's, with two hyphens", {"--platform", "offscreen", "--style=Fusion", "--reverse"}, "");
        row("Qt's value is Qt's", {"-platform", "-bogus", "-qwindowtitle", "stray"}, "");
        // As Qt reads the arguments again on its own, a value of ours that is Qt's option is also Qt's.
        row("Qt's option as a value of ours", {"-train", "-platform", "offscreen"}, "");
        row("Qt's, last", {"-no-gui", "-platform"}, "-platform needs a value");
        row("a flag of Qt's takes no value", {"-reverse=1"}, "unknown option -reverse=1; did you mean -reverse?");
        row("Qt 4's X11 options are gone", {"-sync"}, "unknown option -sync; see -help");
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        parse(args);
        QCOMPARE(optionError, error);
    }

    // Each numeric option that is refused keeps its default, and one that is taken holds its value.
    void numbersTaken()
    {
        parse({"-poll-device-time", "100", "-bike-resistance-gain", "255", "-bike-resistance-offset", "0",
               "-max-centrals", "16"});
        QVERIFY2(optionError.isEmpty(), qPrintable(optionError));
        QCOMPARE(pollDeviceTime, 100u);
        QCOMPARE(int(bikeResistanceGain), 255);
        QCOMPARE(int(bikeResistanceOffset), 0);
        QCOMPARE(maxCentrals, 16);
        parse({"-poll-device-time", "0", "-bike-resistance-gain", "256", "-bike-resistance-offset", "-1",
               "-max-centrals", "17"});
        QVERIFY(!optionError.isEmpty());
        QCOMPARE(pollDeviceTime, 200u);
        QCOMPARE(int(bikeResistanceGain), 1);
        QCOMPARE(int(bikeResistanceOffset), 4);
        QCOMPARE(maxCentrals, 4);
    }

    // -help names each numeric option's range and default, and they are the ones the parser
    // holds to: both ends taken, one past either refused, and the default where none is given.
    void helpShowsRanges_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<double>("initial"); // -1: none
        QTest::addColumn<QString>("defaultText");
        QTest::newRow("centrals") << "-max-centrals" << 4.0 << "4";
        QTest::newRow("poll") << "-poll-device-time" << 200.0 << "200";
        QTest::newRow("gain") << "-bike-resistance-gain" << 1.0 << "1";
        QTest::newRow("offset") << "-bike-resistance-offset" << 4.0 << "4";
        QTest::newRow("speed") << "-max-speed" << -1.0 << "none";
        QTest::newRow("incline") << "-max-incline" << -1.0 << "none";
        QTest::newRow("resistance") << "-max-resistance" << -1.0 << "none";
    }

    void helpShowsRanges()
    {
        QFETCH(QString, option);
        QFETCH(double, initial);
        QFETCH(QString, defaultText);
        auto current = [&]() -> double {
            const QHash<QString, double> values{{"-max-centrals", double(maxCentrals)},
                                                {"-poll-device-time", double(pollDeviceTime)},
                                                {"-bike-resistance-gain", double(bikeResistanceGain)},
                                                {"-bike-resistance-offset", double(bikeResistanceOffset)},
                                                {"-max-speed", maxSpeed},
                                                {"-max-incline", maxIncline},
                                                {"-max-resistance", double(maxResistance)}};
            return values.value(option);
        };
        const QString help = usageText({});
        const int at = help.indexOf("\n  " + option + " ");
        QVERIFY(at >= 0);
        const QString entry = help.mid(at + 1, help.indexOf("\n  -", at + 1) - at - 1).simplified();
        const QRegularExpressionMatch m =
            QRegularExpression(", (\\d+) to (\\d+) \\(default ([a-z0-9]+)[;)]").match(entry);
        QVERIFY2(m.hasMatch(), qPrintable(entry));
        QCOMPARE(m.captured(3), defaultText);
        parse({});
        QCOMPARE(current(), initial);
        const double lowest = m.captured(1).toDouble();
        const double highest = m.captured(2).toDouble();
        for (double v : {lowest, highest}) {
            parse({option, QString::number(v)});
            QVERIFY2(optionError.isEmpty(), qPrintable(optionError));
            QCOMPARE(current(), v);
        }
        for (double v : {lowest - 1, highest + 1}) {
            parse({option, QString::number(v)});
            QVERIFY2(optionError.startsWith(option + " takes ") &&
                         optionError.contains(QString(" from %1 to %2, not \"%3\"").arg(lowest).arg(highest).arg(v)),
                     qPrintable(optionError));
            QCOMPARE(current(), initial);
        }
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
        QCOMPARE(optionError, QString("-data-dir needs a value"));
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
        QCOMPARE(optionError, QString("-heart-strap needs a value"));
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
        // Given as the very last argument, the folder keeps its default, and the command line
        // is refused.
        parse({"-workouts"});
        QCOMPARE(optionError, QString("-workouts needs a value"));
        QCOMPARE(workoutsDir, QString("workouts"));
        QVERIFY(!noWorkouts);
        parse({"-workouts", "-no-workouts"});
        QCOMPARE(workoutsDir, QString("-no-workouts"));
        QVERIFY(!noWorkouts);
    }

    // -rsc and -cps; the power's correction, by a factor or by a table of a file, bounded, one of
    // the two, and refused with the line that is wrong.
    void watchServices()
    {
        QVERIFY(!parse({}));
        QVERIFY(!rscService && !cpsService);
        QVERIFY(parse({"-no-gui", "-rsc"}) && rscService && !cpsService);
        QVERIFY(parse({"-no-gui", "-cps"}) && cpsService && !rscService);
        QVERIFY(optionError.isEmpty());
    }

    void powerOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("corrected"); // 200 W at resistance 5
        const QString scale = "-power-scale takes a number from 0.5 to 2, not ";
        QTest::newRow("none") << QStringList{} << QByteArray() << "" << "" << 200;
        QTest::newRow("scale") << QStringList{"-power-scale", "1.1"} << QByteArray() << "" << "-power-scale 1.1" << 220;
        QTest::newRow("scale lowest") << QStringList{"-power-scale", "0.5"} << QByteArray() << "" << "-power-scale 0.5"
                                      << 100;
        QTest::newRow("scale highest") << QStringList{"-power-scale", "2"} << QByteArray() << "" << "-power-scale 2"
                                       << 400;
        QTest::newRow("scale too low") << QStringList{"-power-scale", "0.49"} << QByteArray() << scale + "\"0.49\""
                                       << "" << 200;
        QTest::newRow("scale too high") << QStringList{"-power-scale", "2.01"} << QByteArray() << scale + "\"2.01\""
                                        << "" << 200;
        QTest::newRow("scale nan") << QStringList{"-power-scale", "nan"} << QByteArray() << scale + "\"nan\"" << ""
                                   << 200;
        QTest::newRow("scale text") << QStringList{"-power-scale", "1.1x"} << QByteArray() << scale + "\"1.1x\"" << ""
                                    << 200;
        QTest::newRow("scale last") << QStringList{"-power-scale"} << QByteArray() << "-power-scale needs a value" << ""
                                    << 200;
        // Between levels 1 and 9 the factor goes in a straight line: 1.0 at 1, 2.0 at 9, 1.5 at 5.
        QTest::newRow("table") << QStringList{"-power-table", "TABLE"} << QByteArray("# level factor\n9 2.0\n\n1 1.0  # low\n")
                               << "" << "-power-table TABLE (2 levels)" << 300;
        QTest::newRow("table of one level") << QStringList{"-power-table", "TABLE"} << QByteArray("3\t0.75")
                                            << "" << "-power-table TABLE (1 level)" << 150;
        QTest::newRow("table, factor out of range")
            << QStringList{"-power-table", "TABLE"} << QByteArray("1 1.0\n2 2.5\n")
            << "-power-table TABLE, line 2: the factor is from 0.5 to 2, not \"2.5\"" << "" << 200;
        QTest::newRow("table, level out of range")
            << QStringList{"-power-table", "TABLE"} << QByteArray("\n\n101 1.0\n")
            << "-power-table TABLE, line 3: the level is a whole number from 0 to 100, not \"101\"" << "" << 200;
        QTest::newRow("table, three words") << QStringList{"-power-table", "TABLE"} << QByteArray("1 1.0 2\n")
                                            << "-power-table TABLE, line 1: a level and a factor, not \"1 1.0 2\""
                                            << "" << 200;
        QTest::newRow("table, level twice") << QStringList{"-power-table", "TABLE"} << QByteArray("4 1.0\n4 1.1\n")
                                            << "-power-table TABLE, line 2: level 4 is given twice" << "" << 200;
        QTest::newRow("table, empty") << QStringList{"-power-table", "TABLE"} << QByteArray("# nothing\n")
                                      << "-power-table TABLE, no level in it" << "" << 200;
        QTest::newRow("table, line too long")
            << QStringList{"-power-table", "TABLE"} << (QByteArray("1 1.0\n") + QByteArray(201, ' ') + "\n")
            << "-power-table TABLE, line 2: longer than 200 characters" << "" << 200;
        QTest::newRow("table, file too long")
            << QStringList{"-power-table", "TABLE"} << QByteArray(70000, '\n')
            << "-power-table TABLE, longer than 65536 bytes" << "" << 200;
        QTest::newRow("table, no file") << QStringList{"-power-table", "MISSING"} << QByteArray()
                                        << "-power-table MISSING: No such file or directory" << "" << 200;
        QTest::newRow("both") << QStringList{"-power-scale", "1.1", "-power-table", "TABLE"} << QByteArray("1 1.0")
                              << "-power-scale and -power-table cannot be given together" << "-power-scale 1.1"
                              << 220;
    }
    void powerOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, table);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(int, corrected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("curve.txt");
        if (!table.isNull()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(table);
        }
        for (QString &a : args) {
            if (a == "TABLE")
                a = file;
            if (a == "MISSING")
                a = dir.filePath("missing.txt");
        }
        error.replace("TABLE", file).replace("MISSING", dir.filePath("missing.txt"));
        text.replace("TABLE", file);
        parse(args);
        QCOMPARE(optionError, error);
        QCOMPARE(powerCorrection.text(), text);
        QCOMPARE(powerCorrection.corrected(200, 5), corrected);
        QCOMPARE(powerOption.isEmpty(), text.isEmpty());
    }

    void simulateOption()
    {
        parse({"-simulate", "domyos-treadmill", "-no-gui"});
        QVERIFY(simulate);
        QCOMPARE(simulateName, QString("domyos-treadmill"));
        parse({"-simulate"});
        QCOMPARE(optionError, QString("-simulate needs a value"));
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
