#pragma once

#include "capturefile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>

// The file a capture goes into: one record a line, each written through at once, so that the
// file is whole up to its last line when the program is stopped.
class capturewriter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the file afresh; false (with the reason in error) when it cannot be written.
    bool open(const QString &path, bool keepAddress, QString *error);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    bool keepsAddress() const { return m_keepAddress; }

    // A new link seen by the capture: its number in the file.
    int nextLink() { return ++m_links; }
    // Stamps the record with the time since the start and writes it.
    void record(capturerecord r);
    // The machine's bytes have been handed on to the program (after it acted on them).
    void delivered() { emit exchanged(); }

signals:
    void exchanged();

private:
    QFile m_file;
    QElapsedTimer m_clock;
    bool m_keepAddress = false;
    int m_links = 0;
};
