// The help file pair reader: whatever the index and the text hold (records
// beyond the index, negative starts, lengths past the file or absurdly large),
// reading a section gives the section or a short notice, never a crash, a
// hang or a huge allocation.
//
// Input: byte 0 the section (1..99), bytes 1-2 the index length, then the
// index file, then the text file.
#include "setup/help_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(bytes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    static QTemporaryDir folder;
    const int section = 1 + data[0] % 99;
    const std::size_t indexLength = std::min<std::size_t>((data[1] << 8) | data[2], size - 3);
    const QByteArray index(reinterpret_cast<const char*>(data + 3), qsizetype(indexLength));
    const QByteArray text(reinterpret_cast<const char*>(data + 3 + indexLength), qsizetype(size - 3 - indexLength));
    writeFile(QDir(folder.path()).filePath(QStringLiteral("Help41.R20")), index);
    writeFile(QDir(folder.path()).filePath(QStringLiteral("Help41.S20")), text);
    const gs::HelpSection s = gs::ReadHelpTopic(folder.path(), 4100 + section);
    if (!s.ok && s.notice.isEmpty()) std::abort();          // a failure always says why
    if (s.ok && s.text.size() > text.size()) std::abort();  // a section is never longer than the text file
    return 0;
}
