// The capture reader, which takes files that users send: any text is either refused with the
// number of a line the text has, or read into records that write out as lines the reader reads
// back into the same records; and a replayed machine can be made from whatever it read.
#include "capturefile.h"
#include "fuzzsupport.h"
#include "replaymachine.h"

#include <QCoreApplication>
#include <QEvent>

// Qt 5.15's JSON parser loses a few blocks of an object that holds a key twice; it is Qt's and
// the reader keeps nothing of it. A full unwind is needed for the suppression to see its frame.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::instantAir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = fuzzsupport::bytes(data, size);
    QString error;
    const auto records = capturefile::parse(text, &error);
    if (!records) {
        FUZZ_CHECK(error.startsWith(QStringLiteral("line ")));
        const int number = error.mid(5, error.indexOf(QLatin1Char(':')) - 5).toInt();
        FUZZ_CHECK(number >= 1 && number <= text.count('\n') + 1);
        return 0;
    }
    QByteArray again = capturefile::header();
    for (const capturerecord &r : *records)
        again += capturefile::line(r);
    QString secondError;
    const auto back = capturefile::parse(again, &secondError);
    FUZZ_CHECK(back && back->size() == records->size());
    for (int i = 0; i < records->size(); ++i)
        FUZZ_CHECK(capturefile::line(back->at(i)) == capturefile::line(records->at(i)));
    // A machine is what connected first, with the advertisement of that link.
    int link = -1;
    for (const capturerecord &r : *records)
        if (link < 0 && r.what == capturerecord::Connected)
            link = r.link;
    bool advertised = false;
    for (const capturerecord &r : *records)
        advertised = advertised || (r.what == capturerecord::Advertisement && r.link == link);
    // One address for every input: the air keeps the name of each classic address it has seen.
    QList<capturerecord> placed = *records;
    for (capturerecord &r : placed)
        r.address = QStringLiteral("02:00:00:00:99:01");
    {
        replaymachine machine(placed);
        FUZZ_CHECK(machine.isValid() == (link >= 0 && advertised));
    }
    // What the air had under way for the machine goes with it, once the loop has turned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
