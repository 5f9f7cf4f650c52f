#pragma once
// Small file helpers for tests that work in a temporary folder.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

namespace gs::test {

// Settings.SSS as a first start writes it.
inline const QByteArray kDefaultSettingsFile = "150100010010000000000000000\r\n01F6000000000000F6CB00000000\r\n";

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace gs::test
