#include "capturewriter.h"

bool capturewriter::open(const QString &path, bool keepAddress, QString *error)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("cannot write the capture ") + path + QStringLiteral(": ") + m_file.errorString();
        return false;
    }
    m_keepAddress = keepAddress;
    m_links = 0;
    m_clock.start();
    m_file.write(capturefile::header());
    m_file.flush();
    return true;
}

void capturewriter::close()
{
    if (m_file.isOpen())
        m_file.close();
}

void capturewriter::record(capturerecord r)
{
    if (!m_file.isOpen())
        return;
    r.t = m_clock.elapsed();
    if (!m_keepAddress)
        r.address.clear();
    m_file.write(capturefile::line(r));
    m_file.flush();
}
