// gs_help_builder: turns a readable help source into a help file pair.
//
//   gs_help_builder SOURCE INDEX.R20 TEXT.S20
//
// The source holds sections, each opened by a line "@section N title"
// (N from 1 to 99); lines starting with "#" before the first section are
// comments. The text file gets every section's text one after the other; the
// index gets record N (6 bytes at offset 6 x (N - 1)): the section's start in
// the text file counting from 1 (32-bit signed) and its length (16-bit
// signed), both little-endian. Sections that the source leaves out get an
// empty record. Text is Latin-1, one byte a character.
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>
#include <cstdio>

namespace {
int fail(const QString& why)
{
    std::fprintf(stderr, "gs_help_builder: %s\n", qPrintable(why));
    return 1;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}
}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) return fail(QStringLiteral("usage: gs_help_builder SOURCE INDEX.R20 TEXT.S20"));
    QFile source(args[0]);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) return fail(QStringLiteral("cannot read %1").arg(args[0]));
    const QString all = QString::fromUtf8(source.readAll());

    static const QRegularExpression header(QStringLiteral("^@section\\s+(\\d+)\\b.*$"));
    QMap<int, QString> sections;
    int current = 0;
    int lineNo = 0;
    for (const QString& line : all.split(u'\n')) {
        ++lineNo;
        const auto m = header.match(line);
        if (m.hasMatch()) {
            current = m.captured(1).toInt();
            if (current < 1 || current > 99)
                return fail(QStringLiteral("line %1: section %2 is not 1..99").arg(lineNo).arg(current));
            if (sections.contains(current))
                return fail(QStringLiteral("line %1: section %2 appears twice").arg(lineNo).arg(current));
            sections[current] = QString();
            continue;
        }
        if (current == 0) continue;  // comments before the first section
        sections[current] += line + u'\n';
    }
    if (sections.isEmpty()) return fail(QStringLiteral("no sections in %1").arg(args[0]));

    QByteArray text;
    QByteArray index(6 * sections.lastKey(), '\0');
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        const QString body = it.value().trimmed() + u'\n';
        for (const QChar c : body)
            if (c.unicode() > 0xFF)
                return fail(QStringLiteral("section %1 holds a character outside Latin-1").arg(it.key()));
        const QByteArray bytes = body.toLatin1();
        if (bytes.size() > 32767)
            return fail(QStringLiteral("section %1 is longer than 32767 characters").arg(it.key()));
        const qint32 start = qint32(text.size()) + 1;
        qToLittleEndian<qint32>(start, index.data() + 6 * (it.key() - 1));
        qToLittleEndian<qint16>(qint16(bytes.size()), index.data() + 6 * (it.key() - 1) + 4);
        text += bytes;
    }
    if (!write(args[1], index) || !write(args[2], text)) return fail(QStringLiteral("cannot write the help files"));
    return 0;
}
