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

// Sets an environment variable for a scope and gives it back its value after
// (the test run's own XDG folders keep installed data out of every test).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

}  // namespace gs::test
