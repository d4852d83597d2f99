/*
 * Turns a program's help text into a troff manual page. parse() walks the lines once through three
 * stages, head, table and tail, and never returns to an earlier one. fromHelp() writes the
 * collected parts out in page order, escaping them for troff, while options() takes just the
 * option names from the same parse, so both agree on what counts as an option.
 */
#include "manpage.h"

#include <QRegularExpression>

namespace {
struct entry
{
    QString term;
    QString text;
};

// Text as troff shows it: backslashes written out, a leading dot or quote kept as text.
QString escaped(QString text)
{
    // Backslashes go first, or the one in the \& added below would be rewritten too. Only the
    // start of the text is tested for a dot or quote, so the text must not contain line breaks.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// Options and command names are typed as shown, so their hyphens are minus signs.
QString literal(const QString &text)
{
    // Hyphens are replaced after escaping; the other way round, the new backslashes would be
    // escaped themselves.
    return escaped(text).replace(QLatin1Char('-'), QStringLiteral("\\-"));
}

struct parsed
{
    QStringList usage;
    QStringList description;
    QList<entry> options;
    QList<entry> sections;
};

parsed parse(const QString &help)
{
    // Two spaces, the option, perhaps an upper-case value name, then at least two spaces before
    // the text: "  -port N  Listen here" gives the term "-port N" and the text "Listen here". With
    // a single space before the text the line does not match and ends the table.
    static const QRegularExpression optionLine(QStringLiteral("^  (-\\S+(?: [A-Z][A-Z0-9_]*)?)(?:\\s{2,}(.*))?$"));
    static const QRegularExpression continuation(QStringLiteral("^\\s{4,}(\\S.*)$"));
    static const QRegularExpression heading(QStringLiteral("^([A-Z][A-Za-z ]*): (.*)$"));
    parsed p;
    enum { head, table, tail } part = head;
    const QStringList lines = help.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (part == head) {
            if (line.startsWith(QLatin1String("Usage: "))) {
                p.usage << line.mid(7).trimmed();
            } else if (!p.usage.isEmpty() && p.description.isEmpty() && line.startsWith(QLatin1String("       "))) {
                p.usage << line.trimmed();
            } else if (line.trimmed().isEmpty()) {
                // Blank lines before any content are skipped; the first one after it ends the
                // head, so the description must follow the usage without a gap.
                if (!p.description.isEmpty() || !p.usage.isEmpty())
                    part = table;
            } else {
                p.description << line.trimmed();
            }
            continue;
        }
        if (part == table) {
            const QRegularExpressionMatch o = optionLine.match(line);
            if (o.hasMatch()) {
                p.options << entry{o.captured(1), o.captured(2).trimmed()};
                continue;
            }
            const QRegularExpressionMatch c = continuation.match(line);
            if (c.hasMatch() && !p.options.isEmpty()) {
                QString &text = p.options.last().text;
                text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + c.captured(1);
                continue;
            }
            if (line.trimmed().isEmpty() && p.options.isEmpty())
                continue;
            // The line that ends the table is not consumed: it falls through, so a heading on it
            // still opens a section.
            part = tail;
        }
        const QRegularExpressionMatch h = heading.match(line);
        if (h.hasMatch())
            p.sections << entry{h.captured(1), h.captured(2).trimmed()};
        else if (!line.trimmed().isEmpty() && !p.sections.isEmpty())
            p.sections.last().text += QStringLiteral(" ") + line.trimmed();
    }
    return p;
}
} // namespace

QStringList manpage::options(const QString &help)
{
    QStringList names;
    for (const entry &o : parse(help).options)
        names << o.term.section(QLatin1Char(' '), 0, 0);
    return names;
}

QString manpage::fromHelp(const QString &program, const QString &version, const QString &help, const QString &extra)
{
    const parsed p = parse(help);
    QString out;
    out += QStringLiteral(".TH %1 1 \"\" \"%2 %3\" \"User Commands\"\n").arg(program.toUpper(), program, version);
    out += QStringLiteral(".SH NAME\n");
    // The first sentence of the description is the one-line summary.
    QString summary = p.description.join(QLatin1Char(' '));
    // "Runs a bridge. More." is cut after its first stop, which is then chopped, leaving "Runs a
    // bridge".
    const int stop = summary.indexOf(QLatin1String(". "));
    if (stop >= 0)
        summary.truncate(stop + 1);
    if (summary.endsWith(QLatin1Char('.')))
        summary.chop(1);
    if (!summary.isEmpty())
        summary[0] = summary.at(0).toLower();
    out += literal(program) + QStringLiteral(" \\- ") + escaped(summary) + QLatin1Char('\n');
    out += QStringLiteral(".SH SYNOPSIS\n");
    for (int i = 0; i < p.usage.size(); ++i) {
        const QString &u = p.usage.at(i);
        const QString command = u.section(QLatin1Char(' '), 0, 0);
        const QString rest = u.section(QLatin1Char(' '), 1);
        // troff fills consecutive lines into one paragraph; the break keeps each usage form on its
        // own line.
        if (i > 0)
            out += QStringLiteral(".br\n");
        out += QStringLiteral(".B ") + literal(command) + QLatin1Char('\n');
        if (!rest.isEmpty())
            out += literal(rest) + QLatin1Char('\n');
    }
    out += QStringLiteral(".SH DESCRIPTION\n") + escaped(p.description.join(QLatin1Char(' '))) + QLatin1Char('\n');
    out += QStringLiteral(".SH OPTIONS\n");
    for (const entry &o : p.options) {
        const QString name = o.term.section(QLatin1Char(' '), 0, 0);
        const QString value = o.term.section(QLatin1Char(' '), 1);
        out += QStringLiteral(".TP\n\\fB") + literal(name) + QStringLiteral("\\fR");
        if (!value.isEmpty())
            out += QStringLiteral(" \\fI") + escaped(value) + QStringLiteral("\\fR");
        out += QLatin1Char('\n') + escaped(o.text) + QLatin1Char('\n');
    }
    for (const entry &s : p.sections)
        out += QStringLiteral(".SH ") + s.term.toUpper() + QLatin1Char('\n') + escaped(s.text) + QLatin1Char('\n');
    // The extra text is added unescaped, so it must already be troff source.
    if (!extra.isEmpty())
        out += extra.endsWith(QLatin1Char('\n')) ? extra : extra + QLatin1Char('\n');
    return out;
}
