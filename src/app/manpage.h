#pragma once

#include <QString>
#include <QStringList>

// A manual page in troff, made from a program's own -help text, so the two never disagree: the
// usage lines become the synopsis, the text before the options the description, each option of
// the table (two spaces, the option, its value, and its meaning, continued on lines indented
// as deep) an entry of OPTIONS, and each "Heading: text" after the table a section of its own.
// extra (troff) is appended as it is.
namespace manpage {
QString fromHelp(const QString &program, const QString &version, const QString &help, const QString &extra = QString());
// The options of a -help text, as the table spells them (-name, not its value).
QStringList options(const QString &help);
} // namespace manpage
