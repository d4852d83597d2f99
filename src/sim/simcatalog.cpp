#include "simcatalog.h"

#include "simradio.h"

#include <functional>
#include <utility>
#include <vector>

namespace {
struct entry {
    QString name;
    std::function<void(simradio *)> start;
};

const std::vector<entry> &entries()
{
    static const std::vector<entry> all = {};
    return all;
}
} // namespace

QStringList simcatalog::names()
{
    QStringList result;
    for (const entry &e : entries())
        result << e.name;
    return result;
}

bool simcatalog::contains(const QString &name)
{
    return names().contains(name);
}

bool simcatalog::start(const QString &name, simradio *air)
{
    for (const entry &e : entries()) {
        if (e.name == name) {
            e.start(air);
            return true;
        }
    }
    return false;
}
