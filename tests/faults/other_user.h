#pragma once
// What a child started as another user (uid 65534, through setpriv) needs to
// be able to read, wherever the checkout lives: a checkout inside a folder
// only root may enter (mktemp -d makes it 0700) would leave the child unable
// to read the sanitizer suppression files or even to start the program.
// OtherUserKit copies them into a temporary folder the child can read (0755,
// files 0644 or 0755) and gives the environment that points there.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace gs::test {

class OtherUserKit {
public:
    OtherUserKit()
    {
        if (!m_dir.isValid()) {
            m_problem = QStringLiteral("no temporary folder for the other user's files");
            return;
        }
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        if (!reachable(m_dir.path())) {
            m_problem = QStringLiteral("the temporary folder %1 is not open to other users").arg(m_dir.path());
            return;
        }
        // The sanitizers read their suppression files as the child: a copy of
        // each, and the options pointing at the copies.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const QString var = QString::fromLatin1(name);
            if (!m_env.contains(var)) continue;
            QStringList options = m_env.value(var).split(u':');
            for (QString& option : options) {
                if (!option.startsWith(QLatin1String("suppressions="))) continue;
                const QString copy = place(option.mid(int(qstrlen("suppressions="))), var + u'-', 0644);
                if (copy.isEmpty()) return;
                option = QStringLiteral("suppressions=") + copy;
            }
            m_env.insert(var, options.join(u':'));
        }
    }

    // Empty when the kit is ready; else why the child cannot be given what it
    // needs (the test then skips with this reason).
    QString Problem() const { return m_problem; }
    QProcessEnvironment Environment() const { return m_env; }

    // A program the other user can start: the file itself when every folder
    // on its way lets others through, else a copy in the kit's folder (empty,
    // with Problem() set, when it cannot be copied).
    QString Program(const QString& path)
    {
        if (!m_problem.isEmpty()) return {};
        if (reachable(QFileInfo(path).absolutePath()) && (mode(path) & S_IXOTH)) return path;
        return place(path, QString(), 0755);
    }

private:
    static mode_t mode(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    // Every folder from the root down to `folder` lets others pass.
    static bool reachable(const QString& folder)
    {
        for (QDir d(QFileInfo(folder).canonicalFilePath());; d.cdUp()) {
            if (!(mode(d.path()) & S_IXOTH)) return false;
            if (d.isRoot()) return true;
        }
    }
    QString place(const QString& from, const QString& prefix, mode_t bits)
    {
        const QString to = m_dir.filePath(prefix + QFileInfo(from).fileName());
        if (!QFile::exists(to) && !QFile::copy(from, to)) {
            m_problem = QStringLiteral("%1 cannot be copied where another user can read it").arg(from);
            return {};
        }
        ::chmod(QFile::encodeName(to).constData(), bits);
        return to;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QString m_problem;
};

}  // namespace gs::test
