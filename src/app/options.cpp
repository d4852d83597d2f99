#include "options.h"

#include "centralallowlist.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

bool forceQml = false;
bool miles = false;
bool noConsole = false;
bool testResistance = false;
bool nologs = false;
bool noWriteResistance = false;
bool noHeartService = true;
bool onlyVirtualBike = false;
bool onlyVirtualTreadmill = false;
bool fullFtms = false;
bool rscService = false;
bool cpsService = false;
powercorrection powerCorrection;
QString powerOption;
int maxCentrals = 4;
bool notifySockets = true;
QString trainProgram;
QString deviceName = QStringLiteral("");
uint32_t pollDeviceTime = 200;
uint8_t bikeResistanceGain = 1;
uint8_t bikeResistanceOffset = 4;
bool simulate = false;
QString simulateName;
bool showHelp = false;
QString machineAdapter;
QString peripheralAdapter;
QString optionError;
QString dataDir;
bool showVersion = false;
QString heartStrap;
QString workoutsDir = QStringLiteral("workouts");
bool noWorkouts = false;
double maxSpeed = -1;
double maxIncline = -1;
int maxResistance = -1;
bool requirePairing = false;
QStringList allowCentrals;
QString captureFile;
bool captureKeepAddress = false;
QString captureDevice;
QString replayFile;
QString webAddress;
int webPort = 0;
QString mqttHost;
int mqttPort = 0;
QString mqttCredentials;
bool mqttTls = false;
QString mqttCa;

// The highest value of a limit: far above any machine's, but a number.
constexpr double limitHighest = 1000;

double readLimit(const char *text, double lowest, double step)
{
    if (!text)
        return -1;
    char *end = nullptr;
    const double v = strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v < lowest || v > limitHighest)
        return -1;
    const double perUnit = std::round(1 / step);
    return std::floor(v * perUnit + 1e-6) / perUnit;
}

namespace {
// The ranges of the numeric options, as they are checked and as -help shows them.
struct range
{
    long long lowest;
    long long highest;
};
constexpr range centralsRange{1, 16};
// Each tick writes the poll frame and waits for its confirmation; every 500 ms the console
// display, and any speed or incline target, go out as two writes whose second waits up to 300 ms
// for the machine's answer, and the ticks that fall due meanwhile run inside that wait, each
// writing its own poll frame. From 100 ms on, at most three poll frames reach a console that has
// not answered yet and the poll stays at ten frames a second (twice the default); at 0 ms the
// ticks follow each other as fast as the link confirms them, hundreds of frames a second. Up
// to 1000 ms: a stop asked of the bridge waits for the next tick.
constexpr range pollRange{100, 1000};
// The bike's gain and offset are bytes.
constexpr range byteRange{0, 255};
constexpr range portRange{1, 65535};
// The least of each limit: the slowest belt, a level belt, the lowest resistance.
constexpr double speedLowest = 1;
constexpr double inclineLowest = 0;
constexpr double resistanceLowest = 1;

// The first reason the command line cannot be run is the one the user is told.
void refuse(const QString &why)
{
    if (optionError.isEmpty())
        optionError = why;
}

// The correction of -power-scale or -power-table, not both: two would leave the user guessing.
void takePower(const char *option, const powercorrection &made, const QString &error)
{
    if (!powerOption.isEmpty() && powerOption != QLatin1String(option)) {
        refuse(QStringLiteral("-power-scale and -power-table cannot be given together"));
        return;
    }
    if (!error.isEmpty()) {
        refuse(QString::fromLatin1(option) + QStringLiteral(" ") + error);
        return;
    }
    powerCorrection = made;
    powerOption = QString::fromLatin1(option);
}

// The table of the file at path, read no further than a table can be long.
void readPowerTable(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    QString error;
    powercorrection made;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString::fromLocal8Bit(path) + QStringLiteral(": ") + file.errorString();
    } else {
        const QByteArray text = file.read(powercorrection::maxBytes + 1);
        made = powercorrection::table(text, QString::fromLocal8Bit(path), &error);
        if (!error.isEmpty())
            error = QString::fromLocal8Bit(path) + QStringLiteral(", ") + error;
    }
    takePower("-power-table", made, error);
}

QString quoted(const char *text)
{
    return QStringLiteral("\"") + QString::fromUtf8(text) + QStringLiteral("\"");
}

// A whole number, written in full (no leading blanks, no trailing text), within r.
bool readWhole(const char *text, range r, long long &out)
{
    if (!*text || !(isdigit(static_cast<unsigned char>(*text)) || *text == '-' || *text == '+'))
        return false;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v < r.lowest || v > r.highest)
        return false;
    out = v;
    return true;
}

// Reads the whole number text (not null) of option into target, or says why it cannot;
// what as the option's -help text names its value.
template <typename T> void takeWhole(const char *option, const char *text, range r, const char *what, T &target)
{
    long long v = 0;
    if (readWhole(text, r, v))
        target = static_cast<T>(v);
    else
        refuse(QString::fromLatin1(option) + QStringLiteral(" takes ") + QString::fromLatin1(what) +
               QStringLiteral(" from ") + QString::number(r.lowest) + QStringLiteral(" to ") +
               QString::number(r.highest) + QStringLiteral(", not ") + quoted(text));
}

// Reads the limit text (not null) into target, or says why it cannot.
void takeLimit(const char *option, const char *text, double lowest, double step, double &target)
{
    const double v = readLimit(text, lowest, step);
    if (v < 0)
        refuse(QString::fromLatin1(option) + QStringLiteral(" takes a number from ") + QString::number(lowest) +
               QStringLiteral(" to ") + QString::number(limitHighest) + QStringLiteral(", not ") + quoted(text));
    else
        target = v;
}

// Our own options: what is none of them, nor Qt's, nor a value, is refused.
const char ownOptions[] =
    "-no-gui -qml -miles -no-console -test-resistance -no-log -no-write-resistance -no-heart-service "
    "-heart-service -only-virtualbike -only-virtualtreadmill -full-ftms -help --help -version -train -name "
    "-poll-device-time -bike-resistance-gain -bike-resistance-offset -notify-sockets -no-notify-sockets "
    "-max-centrals -simulate -machine-adapter -peripheral-adapter -data-dir -heart-strap -require-pairing "
    "-allow-central -max-speed -max-incline -max-resistance -no-workouts -workouts -rsc -cps -power-scale "
    "-power-table -capture -capture-keep-address -capture-device -replay -web -mqtt -mqtt-credentials "
    "-mqtt-tls -mqtt-ca";

bool ownOption(const char *text)
{
    return text && QByteArray(ownOptions).split(' ').contains(QByteArray(text));
}

// The options Qt 5.15 takes out of the arguments when the application object is made (its core,
// GUI and widgets application objects and the X11 platform), also written with two hyphens:
// whether each takes the next argument as its value, and whether it also takes it in the same
// argument after '='. -name is also X11's, but ours.
struct qtoption
{
    const char *name;
    bool value;
    bool joined;
};
const qtoption qtOptions[] = {{"-platform", true, false},      {"-platformpluginpath", true, false},
                              {"-platformtheme", true, false}, {"-plugin", true, false},
                              {"-qmljsdebugger", true, true},  {"-qwindowgeometry", true, false},
                              {"-qwindowtitle", true, false},  {"-qwindowicon", true, false},
                              {"-reverse", false, false},      {"-session", true, false},
                              {"-testability", false, false},  {"-style", true, true},
                              {"-stylesheet", true, true},     {"-widgetcount", false, false},
                              {"-qdevel", false, false},       {"-qdebug", false, false},
                              {"-display", true, false},       {"-geometry", true, false},
                              {"-title", true, false},         {"-icon", true, false},
                              {"-nograb", false, false},       {"-dograb", false, false},
                              {"-visual", true, false}};

// Qt's option that text is (joined: with its value after '='); null when it is none.
const qtoption *qtOption(const char *text, bool &joined)
{
    if (text[0] != '-')
        return nullptr;
    const char *name = text[1] == '-' ? text + 1 : text;
    for (const qtoption &o : qtOptions) {
        const size_t n = strlen(o.name);
        if (strncmp(name, o.name, n))
            continue;
        joined = name[n] == '=';
        if (!name[n] || (joined && o.joined))
            return &o;
    }
    return nullptr;
}

int editDistance(const QByteArray &a, const QByteArray &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

// The known option nearest to text, ours before Qt's, and how far it is.
QString nearestOption(const QByteArray &text, int &distance)
{
    QString best;
    distance = INT_MAX;
    auto consider = [&](const QByteArray &name) {
        const int d = editDistance(text, name);
        if (d < distance) {
            distance = d;
            best = QString::fromLatin1(name);
        }
    };
    for (const QByteArray &name : QByteArray(ownOptions).split(' '))
        consider(name);
    for (const qtoption &o : qtOptions)
        consider(QByteArray(o.name));
    return best;
}

void refuseUnknown(const char *text)
{
    const bool option = text[0] == '-' && text[1];
    QString why = option ? QStringLiteral("unknown option ") + QString::fromUtf8(text)
                         : QStringLiteral("unexpected argument ") + quoted(text);
    // Only a near one is a likely slip; a bare word is more often a value in the wrong place.
    int distance = 0;
    const QString nearest = nearestOption(QByteArray(text), distance);
    if (distance <= std::max(2, option ? int(strlen(text)) / 3 : 0))
        why += QStringLiteral("; did you mean ") + nearest + QStringLiteral("?");
    else if (option)
        why += QStringLiteral("; see -help");
    refuse(why);
}
} // namespace

void resetOptions()
{
    forceQml = false;
    miles = false;
    noConsole = false;
    testResistance = false;
    nologs = false;
    noWriteResistance = false;
    noHeartService = true;
    onlyVirtualBike = false;
    onlyVirtualTreadmill = false;
    fullFtms = false;
    rscService = false;
    cpsService = false;
    powerCorrection = powercorrection();
    powerOption = QString();
    maxCentrals = 4;
    notifySockets = true;
    trainProgram = QString();
    deviceName = QStringLiteral("");
    pollDeviceTime = 200;
    bikeResistanceGain = 1;
    bikeResistanceOffset = 4;
    simulate = false;
    simulateName = QString();
    showHelp = false;
    machineAdapter = QString();
    peripheralAdapter = QString();
    optionError = QString();
    dataDir = QString();
    showVersion = false;
    heartStrap = QString();
    workoutsDir = QStringLiteral("workouts");
    noWorkouts = false;
    maxSpeed = -1;
    maxIncline = -1;
    maxResistance = -1;
    requirePairing = false;
    allowCentrals.clear();
    captureFile = QString();
    captureKeepAddress = false;
    captureDevice = QString();
    replayFile = QString();
    webAddress = QString();
    webPort = 0;
    mqttHost = QString();
    mqttPort = 0;
    mqttCredentials = QString();
    mqttTls = false;
    mqttCa = QString();
}

bool parseCommandLine(int argc, char **argv)
{
    bool noGui = false;
    if (argc < 2)
        return noGui;
    auto is = [&](int i, const char *option) { return i < argc && argv[i] && !strcmp(argv[i], option); };
    // The value after position i; null, and the command line refused, when i is the last argument.
    auto value = [&](int i) -> const char * {
        if (i + 1 < argc && argv[i + 1])
            return argv[i + 1];
        refuse(QString::fromUtf8(argv[i]) + QStringLiteral(" needs a value"));
        return nullptr;
    };

    for (int i = 1; i < argc; i++) {
        const int first = i;
        if (is(i, "-no-gui"))
            noGui = true;
        if (is(i, "-qml"))
            forceQml = true;
        if (is(i, "-miles"))
            miles = true;
        if (is(i, "-no-console"))
            noConsole = true;
        if (is(i, "-test-resistance"))
            testResistance = true;
        if (is(i, "-no-log"))
            nologs = true;
        if (is(i, "-no-write-resistance"))
            noWriteResistance = true;
        if (is(i, "-no-heart-service"))
            noHeartService = true;
        if (is(i, "-heart-service"))
            noHeartService = false;
        if (is(i, "-only-virtualbike"))
            onlyVirtualBike = true;
        if (is(i, "-only-virtualtreadmill"))
            onlyVirtualTreadmill = true;
        if (is(i, "-full-ftms"))
            fullFtms = true;
        if (is(i, "-rsc"))
            rscService = true;
        if (is(i, "-cps"))
            cpsService = true;
        if (is(i, "-help") || is(i, "--help"))
            showHelp = true;
        if (is(i, "-version"))
            showVersion = true;
        // Value options test the argument at the index as earlier ones left it, so the value of
        // one option is also compared with the names of the options after it.
        if (is(i, "-train")) {
            trainProgram = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-name")) {
            deviceName = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-poll-device-time")) {
            if (const char *text = value(i))
                takeWhole("-poll-device-time", text, pollRange, "a period in milliseconds", pollDeviceTime);
            i++;
        }
        if (is(i, "-bike-resistance-gain")) {
            if (const char *text = value(i))
                takeWhole("-bike-resistance-gain", text, byteRange, "a number", bikeResistanceGain);
            i++;
        }
        if (is(i, "-bike-resistance-offset")) {
            if (const char *text = value(i))
                takeWhole("-bike-resistance-offset", text, byteRange, "a number", bikeResistanceOffset);
            i++;
        }
        if (is(i, "-notify-sockets"))
            notifySockets = true;
        if (is(i, "-no-notify-sockets"))
            notifySockets = false;
        if (is(i, "-max-centrals")) {
            if (const char *text = value(i))
                takeWhole("-max-centrals", text, centralsRange, "a number", maxCentrals);
            i++;
        }
        if (is(i, "-simulate")) {
            simulate = true;
            simulateName = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-machine-adapter")) {
            machineAdapter = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-peripheral-adapter")) {
            peripheralAdapter = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-data-dir")) {
            dataDir = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-heart-strap")) {
            heartStrap = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-require-pairing"))
            requirePairing = true;
        if (is(i, "-allow-central")) {
            if (const char *text = value(i)) {
                const QBluetoothAddress a = centralallowlist::readAddress(QString::fromUtf8(text));
                if (a.isNull())
                    refuse(QStringLiteral("-allow-central takes a Bluetooth address such as 00:11:22:33:44:55, "
                                          "not ") +
                           quoted(text));
                else if (!allowCentrals.contains(a.toString()))
                    allowCentrals << a.toString();
            }
            i++;
        }
        if (is(i, "-max-speed")) {
            if (const char *text = value(i))
                takeLimit("-max-speed", text, speedLowest, 0.1, maxSpeed);
            i++;
        }
        if (is(i, "-max-incline")) {
            if (const char *text = value(i))
                takeLimit("-max-incline", text, inclineLowest, 0.1, maxIncline);
            i++;
        }
        if (is(i, "-max-resistance")) {
            double level = -1;
            if (const char *text = value(i))
                takeLimit("-max-resistance", text, resistanceLowest, 1, level);
            if (level >= 0)
                maxResistance = int(level);
            i++;
        }
        if (is(i, "-power-scale")) {
            if (const char *text = value(i)) {
                char *end = nullptr;
                const double f = strtod(text, &end);
                const powercorrection made = end != text && !*end ? powercorrection::scale(f) : powercorrection();
                takePower("-power-scale", made,
                          made.any() ? QString()
                                     : QStringLiteral("takes a number from 0.5 to 2, not ") + quoted(text));
            }
            i++;
        }
        if (is(i, "-power-table")) {
            if (const char *text = value(i))
                readPowerTable(text);
            i++;
        }
        if (is(i, "-no-workouts"))
            noWorkouts = true;
        if (is(i, "-workouts")) {
            if (const char *text = value(i))
                workoutsDir = QString::fromUtf8(text);
            i++;
        }
        if (is(i, "-capture")) {
            captureFile = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-capture-keep-address"))
            captureKeepAddress = true;
        if (is(i, "-capture-device")) {
            captureDevice = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-replay")) {
            replayFile = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-web")) {
            // PORT alone is this computer only; ADDRESS:PORT (an IPv6 address in brackets) is
            // what the user chose to open.
            if (const char *text = value(i)) {
                const QString spec = QString::fromUtf8(text);
                const int colon = spec.lastIndexOf(QLatin1Char(':'));
                QString address = colon < 0 ? QStringLiteral("127.0.0.1") : spec.left(colon);
                if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
                    address = address.mid(1, address.size() - 2);
                const QByteArray port = spec.mid(colon + 1).toUtf8();
                long long v = 0;
                if (address.isEmpty() || !readWhole(port.constData(), portRange, v))
                    refuse(QStringLiteral("-web takes PORT or ADDRESS:PORT, a port from ") +
                           QString::number(portRange.lowest) + QStringLiteral(" to ") +
                           QString::number(portRange.highest) + QStringLiteral(", not ") + quoted(text));
                else {
                    webAddress = address;
                    webPort = int(v);
                }
            }
            i++;
        }
        if (is(i, "-mqtt")) {
            if (const char *text = value(i)) {
                const QString spec = QString::fromUtf8(text);
                const int colon = spec.lastIndexOf(QLatin1Char(':'));
                const bool bracketed = spec.startsWith(QLatin1Char('['));
                // A bare IPv6 address has colons of its own; with a port it is written in brackets.
                const bool withPort =
                    bracketed ? spec.contains(QLatin1String("]:")) : spec.count(QLatin1Char(':')) == 1;
                QString host = withPort ? spec.left(colon) : spec;
                if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                    host = host.mid(1, host.size() - 2);
                long long v = 0;
                const QByteArray port = spec.mid(colon + 1).toUtf8();
                if (host.isEmpty() || (withPort && !readWhole(port.constData(), portRange, v)))
                    refuse(QStringLiteral("-mqtt takes HOST or HOST:PORT, a port from ") +
                           QString::number(portRange.lowest) + QStringLiteral(" to ") +
                           QString::number(portRange.highest) + QStringLiteral(", not ") + quoted(text));
                else {
                    mqttHost = host;
                    mqttPort = int(v);
                }
            }
            i++;
        }
        if (is(i, "-mqtt-credentials")) {
            mqttCredentials = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-mqtt-tls"))
            mqttTls = true;
        if (is(i, "-mqtt-ca")) {
            mqttCa = QString::fromUtf8(value(i));
            mqttTls = true;
            i++;
        }
        // Qt's own options come last, as the application object takes them after us; their value
        // is Qt's, and is not looked at here.
        bool joined = false;
        const qtoption *qt = i < argc && argv[i] ? qtOption(argv[i], joined) : nullptr;
        if (qt && qt->value && !joined) {
            value(i);
            i++;
        }
        // An argument that no option took, as an option or as its value, is not ours.
        if (i == first && !qt && !ownOption(argv[first]))
            refuseUnknown(argv[first] ? argv[first] : "");
    }
    return noGui;
}

QString usageText(const QStringList &simulationNames)
{
    QString text = QStringLiteral(
        "Usage: kestrun [options]\n"
        "Bridges a Bluetooth treadmill or bike to training applications as \"PaceRelay\".\n"
        "\n"
        "  -no-gui                    run without a window\n"
        "  -qml                       touch dashboard instead of the desktop window\n"
        "  -miles                     show miles in the dashboard\n"
        "  -no-console                do not drive the treadmill's console display\n"
        "  -test-resistance           Domyos bike steps its resistance by itself\n"
        "  -no-log                    no log file and no output on standard error\n"
        "  -no-write-resistance       accepted for compatibility\n"
        "  -no-heart-service          publish no heart-rate service (default)\n"
        "  -heart-service             publish the heart-rate service\n"
        "  -only-virtualbike          advertise a virtual bike only, no machine\n"
        "  -only-virtualtreadmill     advertise a virtual treadmill only, no machine\n"
        "  -full-ftms                 publish the complete Fitness Machine profile (setting full_ftms)\n"
        "  -rsc                       add Running Speed and Cadence for watches beside a treadmill\n"
        "                             (setting running_speed_cadence; on with -full-ftms)\n"
        "  -cps                       add Cycling Power for watches and bike computers beside a\n"
        "                             bike (setting cycling_power; on with -full-ftms)\n"
        "  -power-scale F             correct a bike's power by the factor F, 0.5 to 2\n"
        "  -power-table FILE          correct it by a factor for each resistance level: lines of\n"
        "                             \"LEVEL FACTOR\", factors 0.5 to 2\n"
        "  -max-centrals N            training applications served at once, %1 (default 4)\n"
        "  -no-notify-sockets         on BlueZ, the machine side through Qt Bluetooth's central\n"
        "                             alone, not bluetoothd's sockets (-notify-sockets: default)\n"
        "  -train FILE                training program the window loads at start, or that runs\n"
        "                             without a window with -no-gui\n"
        "  -name NAME                 accept only the machine with this name\n"
        "  -poll-device-time MS       poll period of the Domyos treadmill, %2 (default 200)\n"
        "  -bike-resistance-gain N    gain applied to a simulated grade, %3 (default 1)\n"
        "  -bike-resistance-offset N  offset applied to a simulated grade, %3 (default 4)\n"
        "  -simulate NAME             run on a simulated radio with a simulated machine\n"
        "  -machine-adapter ADAPTER   adapter that finds and drives the machine (hci0, or an address)\n"
        "  -peripheral-adapter ADAPTER\n"
        "                             adapter that publishes PaceRelay (through BlueZ, as any user)\n"
        "  -data-dir DIR              folder of the log, the state file and training programs\n"
        "                             (installed: ~/.local/state/kestrun; else the working directory)\n"
        "  -heart-strap NAME          also relay the heart rate of this strap: the start of its\n"
        "                             name, its address, or any\n"
        "  -workouts DIR              folder of the workouts' FIT and TCX files (default: workouts)\n"
        "  -no-workouts               record no workouts\n"
        "  -max-speed KMH             highest speed a training application, program or track\n"
        "                             may ask for, %4 (default none; setting max_speed)\n"
        "  -max-incline PERCENT       highest inclination they may ask for, %5 (default none;\n"
        "                             setting max_incline)\n"
        "  -max-resistance LEVEL      highest bike resistance they may ask for, %6 (default\n"
        "                             none; setting max_resistance)\n"
        "  -require-pairing           the control points take writes only from a paired central\n"
        "  -allow-central ADDRESS     only this central may write the control points; once for\n"
        "                             each (setting allow_central)\n"
        "  -capture FILE              record every exchange with the machine into FILE (JSON\n"
        "                             lines; no address unless -capture-keep-address)\n"
        "  -capture-keep-address      keep the machine's address in the capture\n"
        "  -capture-device NAME       with -capture: record the device of this name, whatever it\n"
        "                             is, writing nothing to it, instead of bridging a machine\n"
        "  -replay FILE               run on a simulated radio with the machine of a capture\n"
        "  -web PORT                  serve the read-only status page on 127.0.0.1:PORT, %7;\n"
        "                             ADDRESS:PORT serves it on that address, for the network\n"
        "  -mqtt HOST                 publish to this MQTT broker (HOST:PORT; default port 1883,\n"
        "                             8883 with TLS), with Home Assistant's discovery\n"
        "  -mqtt-credentials FILE     the broker's user name and password: the file's first two lines\n"
        "  -mqtt-tls                  TLS to the broker, checked against the system's authorities\n"
        "  -mqtt-ca FILE              TLS to the broker, checked against the authority in FILE\n"
        "  -version                   the version, and nothing else\n"
        "  -help                      this text\n");
    auto span = [](double lowest, double highest) {
        return QString::number(lowest) + QStringLiteral(" to ") + QString::number(highest);
    };
    text = text.arg(span(centralsRange.lowest, centralsRange.highest), span(pollRange.lowest, pollRange.highest),
                    span(byteRange.lowest, byteRange.highest), span(speedLowest, limitHighest),
                    span(inclineLowest, limitHighest), span(resistanceLowest, limitHighest))
               .arg(span(portRange.lowest, portRange.highest));
    text += QStringLiteral("\nSimulated machines: ");
    text += simulationNames.isEmpty() ? QStringLiteral("none yet") : simulationNames.join(QStringLiteral(", "));
    text += QLatin1Char('\n');
    return text;
}
