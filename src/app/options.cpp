/*
 * Turns the command line into process-wide globals that the start-up code reads. kestrunMain calls
 * parseCommandLine before any application object exists, then looks at showHelp, optionError and
 * showVersion in that order to decide whether to go on. A value that is refused does not stop the
 * parsing: it leaves a message in optionError, and the option keeps what it had. readLimit serves
 * the arguments and the stored settings alike, so both accept the same numbers. usageText is a
 * separate text, so a new option has to be added there as well.
 */
#include "options.h"

#include "centralallowlist.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// These initial values are repeated in resetOptions, and the help text quotes some of them (4
// centrals, 200 ms, gain 1, offset 4, folder workouts), so a new default has to be changed in each
// place.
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
// The mark for no limit is negative because 0 is a limit that -max-incline accepts. applyLimits
// takes a value from 0 up as given and otherwise turns to the stored setting.
double maxSpeed = -1;
double maxIncline = -1;
int maxResistance = -1;
bool requirePairing = false;
QStringList allowCentrals;

// A result of -1 can stand for failure because the callers pass a lowest of 0 or 1, so no accepted
// number is negative.
double readLimit(const char *text, double lowest, double step)
{
    if (!text)
        return -1;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // An empty text leaves end at its start, and "12km" leaves it on the k. strtod also reads
    // "nan", which would pass both range comparisons since each is false for it, so isfinite has
    // to turn it away.
    if (end == text || *end || !std::isfinite(v) || v < lowest || v > 1000)
        return -1;
    const double perUnit = std::round(1 / step);
    // Rounds down, so the limit is not raised above what was written: 12.37 with a step of 0.1
    // becomes 123.7, then 123, then 12.3. The 1e-6 lets a product a hair below a whole step count
    // as that step. Dividing by 10 gives the double nearest to 12.3, which multiplying by 0.1 need
    // not do.
    return std::floor(v * perUnit + 1e-6) / perUnit;
}

namespace {

// Reads the limit after position i into target, or says why it cannot.
void takeLimit(const char *option, const char *text, double lowest, double step, double &target)
{
    // A null text, from an option that ends the command line, fails here too and is quoted as
    // empty. On failure target is left alone, so an earlier valid limit stays in place beside the
    // error.
    const double v = readLimit(text, lowest, step);
    if (v < 0)
        optionError = QString::fromLatin1(option) + QStringLiteral(" takes a number from ") + QString::number(lowest) +
                      QStringLiteral(" to 1000, not \"") + QString::fromUtf8(text ? text : "") + QStringLiteral("\"");
    else
        target = v;
}
} // namespace

// parseCommandLine changes only what the arguments name, so a second parse in the same process
// builds on the first unless this runs in between. allowCentrals in particular would go on
// growing.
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
}

// Each pass compares one argument with the option names by exact match; one that fits none is
// passed over without a message. Where options contradict each other, as -heart-service and
// -no-heart-service do, the later one wins.
bool parseCommandLine(int argc, char **argv)
{
    bool noGui = false;
    if (argc < 2)
        return noGui;
    // The bound is needed within a pass, not just at its start: a value option at the end of the
    // line moves i to argc, and the tests below it still run.
    auto is = [&](int i, const char *option) { return i < argc && argv[i] && !strcmp(argv[i], option); };
    // The value after position i, or null when i is the last argument.
    auto value = [&](int i) -> const char * { return i + 1 < argc ? argv[i + 1] : nullptr; };

    for (int i = 1; i < argc; i++) {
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
        // Parsing goes on after this, but kestrunMain prints the help before it looks at
        // optionError, so -help works even beside a refused value. -version is looked at after the
        // error and does not.
        if (is(i, "-help") || is(i, "--help"))
            showHelp = true;
        if (is(i, "-version"))
            showVersion = true;
        // Value options test the argument at the index as earlier ones left it, so the value of
        // one option is also compared with the names of the options after it.
        if (is(i, "-train")) {
            // Without a value fromUtf8 gets a null pointer and returns a null string, which is the
            // same as no program. The other text options that pass value(i) straight on behave
            // alike.
            trainProgram = QString::fromUtf8(value(i));
            i++;
        }
        // The order of these blocks matters. In "-train -name X" the block above stores "-name" as
        // the program and leaves i on it, so this test matches as well and takes X. In "-name
        // -train X" the test for -train has already gone by, so "-train" is only a name.
        if (is(i, "-name")) {
            deviceName = QString::fromUtf8(value(i));
            i++;
        }
        if (is(i, "-poll-device-time")) {
            // A number given as the very last argument keeps its default.
            if (value(i)) {
                // Read as atol reads it (text that is not a number is 0), but a period the timer
                // cannot take would leave a treadmill that is connected and never driven.
                const long long ms = strtoll(value(i), nullptr, 10);
                // strtoll stops at the largest long long when the digits overflow, so an enormous
                // number is still above INT_MAX and is refused here instead of wrapping into a
                // short period.
                if (ms < 0 || ms > INT_MAX)
                    optionError = QStringLiteral("-poll-device-time takes a period in milliseconds from 0 to ") +
                                  QString::number(INT_MAX) + QStringLiteral(", not \"") +
                                  QString::fromUtf8(value(i)) + QStringLiteral("\"");
                else
                    pollDeviceTime = static_cast<uint32_t>(ms);
            }
            // Steps over the value whether it was accepted or not, so that the next pass does not
            // take it for an option.
            i++;
        }
        if (is(i, "-bike-resistance-gain")) {
            if (value(i))
                bikeResistanceGain = static_cast<uint8_t>(atoi(value(i)));
            i++;
        }
        if (is(i, "-bike-resistance-offset")) {
            if (value(i))
                bikeResistanceOffset = static_cast<uint8_t>(atoi(value(i)));
            i++;
        }
        if (is(i, "-notify-sockets"))
            notifySockets = true;
        if (is(i, "-no-notify-sockets"))
            notifySockets = false;
        if (is(i, "-max-centrals")) {
            if (value(i)) {
                const long n = strtol(value(i), nullptr, 10);
                // Text that is not a number reads as 0 and so falls below the lower bound; unlike
                // the poll period, where 0 is accepted, it is reported.
                if (n < 1 || n > 16)
                    optionError = QStringLiteral("-max-centrals takes a number from 1 to 16, not \"") +
                                  QString::fromUtf8(value(i)) + QStringLiteral("\"");
                else
                    maxCentrals = int(n);
            }
            i++;
        }
        if (is(i, "-simulate")) {
            simulate = true;
            // simulate is set even when the name is missing; kestrunMain looks the name up in
            // simcatalog before it starts anything, and ends with code 2 if it is not there.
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
            const QString text = QString::fromUtf8(value(i) ? value(i) : "");
            const QBluetoothAddress a = centralallowlist::readAddress(text);
            // A mistyped address has to end the run. Dropping it quietly could leave the list
            // empty, and an empty list falls back to the setting or lets any central write.
            if (a.isNull())
                optionError = QStringLiteral("-allow-central takes a Bluetooth address such as 00:11:22:33:44:55, "
                                             "not \"") +
                              text + QStringLiteral("\"");
            else if (!allowCentrals.contains(a.toString()))
                allowCentrals << a.toString();
            i++;
        }
        if (is(i, "-max-speed")) {
            takeLimit("-max-speed", value(i), 1, 0.1, maxSpeed);
            i++;
        }
        if (is(i, "-max-incline")) {
            takeLimit("-max-incline", value(i), 0, 0.1, maxIncline);
            i++;
        }
        if (is(i, "-max-resistance")) {
            // takeLimit writes a double while maxResistance is an int, so the level passes through
            // a local. It stays -1 when the text is refused, and maxResistance then keeps its
            // value; "12.9" gives 12.
            double level = -1;
            takeLimit("-max-resistance", value(i), 1, 1, level);
            if (level >= 0)
                maxResistance = int(level);
            i++;
        }
        if (is(i, "-no-workouts"))
            noWorkouts = true;
        if (is(i, "-workouts")) {
            // A missing value keeps the default folder here, where -data-dir would be left with a
            // null string.
            if (value(i))
                workoutsDir = QString::fromUtf8(value(i));
            i++;
        }
    }
    return noGui;
}

QString usageText(const QStringList &simulationNames)
{
    // The layout follows what manpage::fromHelp reads: two spaces, the option, its value, then the
    // meaning, with further lines indented as deep. An option too long for the column, such as
    // -peripheral-adapter, has its meaning start on the next line.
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
        "  -max-centrals N            training applications served at once (default 4)\n"
        "  -no-notify-sockets         on BlueZ, the machine side through Qt Bluetooth's central\n"
        "                             alone, not bluetoothd's sockets (-notify-sockets: default)\n"
        "  -train FILE                training program the window loads at start\n"
        "  -name NAME                 accept only the machine with this name\n"
        "  -poll-device-time MS       poll period of the Domyos treadmill (default 200)\n"
        "  -bike-resistance-gain N    gain applied to a simulated grade (default 1)\n"
        "  -bike-resistance-offset N  offset applied to a simulated grade (default 4)\n"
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
        "                             may ask for (setting max_speed)\n"
        "  -max-incline PERCENT       highest inclination they may ask for (setting max_incline)\n"
        "  -max-resistance LEVEL      highest bike resistance they may ask for (setting\n"
        "                             max_resistance)\n"
        "  -require-pairing           the control points take writes only from a paired central\n"
        "  -allow-central ADDRESS     only this central may write the control points; once for\n"
        "                             each (setting allow_central)\n"
        "  -version                   the version, and nothing else\n"
        "  -help                      this text\n");
    // The blank line ends the option table, and the "Heading: text" form makes this a section of
    // its own for manpage::fromHelp.
    text += QStringLiteral("\nSimulated machines: ");
    text += simulationNames.isEmpty() ? QStringLiteral("none yet") : simulationNames.join(QStringLiteral(", "));
    text += QLatin1Char('\n');
    return text;
}
