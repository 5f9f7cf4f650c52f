/*
 * Tests SetupStore on temporary folders: creating defaults, loading and normalising the first line
 * to 27 characters, the separate LoadForSelection rules, positional field access, and how Save
 * behaves with unreadable, read-only and linked files, a locked or missing folder, and repeated
 * saves. A file is rewritten only when what was read differs from what is kept. A Settings.SSS
 * that exists but cannot be read is never overwritten.
 */
#include "common/files.h"
#include "setup/setup_store.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QtTest>

using namespace gs;

namespace {
using gs::test::readFile;
using gs::test::writeFile;
// freshStartCreatesDefaults shows this to be the exact bytes of the default two lines, each ending
// in CRLF.
const QByteArray kDefaultFile = gs::test::kDefaultSettingsFile;
}  // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void freshStartCreatesDefaults()
    {
        QTemporaryDir dir;
        SetupState s;
        QVERIFY(SetupStore(dir.path()).LoadOrCreate(s));
        QCOMPARE(s.SetupString, QString("150100010010000000000000000"));
        QCOMPARE(s.SetupLine2, QString("01F6000000000000F6CB00000000"));
        QCOMPARE(readFile(dir.filePath("Settings.SSS")), kDefaultFile);
    }

    // What the communications setup screen makes of a file's content.
    void loadOrCreate_data()
    {
        // When rewritten is true, the file must afterwards hold exactly the two kept lines with
        // CRLF endings. When it is false, its bytes must be untouched.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("valid file unchanged") << kDefaultFile << "150100010010000000000000000"
                                              << "01F6000000000000F6CB00000000" << false;
        QTest::newRow("15 characters padded")
            << QByteArray("150100010010000\r\n01F6000000000000F6CB00000000\r\n") << "150100010010000000000000000"
            << "01F6000000000000F6CB00000000" << true;
        QTest::newRow("30 characters cut")
            << QByteArray("123456789012345678901234567890\r\nABC\r\n") << "123456789012345678901234567"
            << "ABC" << true;
        // Reading a field stops at a comma, and quotes are stripped. Since the kept lines match
        // the file's fields, the file is not rewritten.
        QTest::newRow("comma ends the field")
            << QByteArray("150100010010000000000000000,99\r\n01F6,7\r\n") << "150100010010000000000000000"
            << "01F6" << false;
        QTest::newRow("quotes removed") << QByteArray("\"150100010010000000000000000\"\r\n\"X\"\r\n")
                                        << "150100010010000000000000000"
                                        << "X" << false;
        QTest::newRow("LF line ends") << QByteArray("250100010010000000000000000\n01F6000000000000F6CB00000000\n")
                                      << "250100010010000000000000000"
                                      << "01F6000000000000F6CB00000000" << false;
        QTest::newRow("very short line padded to 27") << QByteArray("15\r\nX\r\n") << "150000000000000000000000000"
                                                      << "X" << true;
        // A file holding only the first line gets the default second line in memory but is not
        // rewritten.
        QTest::newRow("one line keeps it") << QByteArray("350100010010000000000000000") << "350100010010000000000000000"
                                           << "01F6000000000000F6CB00000000" << false;
        QTest::newRow("empty file recreated") << QByteArray() << "150100010010000000000000000"
                                              << "01F6000000000000F6CB00000000" << true;
        // An empty or blank first line discards the whole file for the defaults, including a
        // second line that was usable.
        QTest::newRow("empty first line recreated")
            << QByteArray("\r\n01F6A1B2C3D4E5F6F6CB7F000001\r\n") << "150100010010000000000000000"
            << "01F6000000000000F6CB00000000" << true;
        QTest::newRow("blank first line recreated") << QByteArray("  \t \r\nX\r\n") << "150100010010000000000000000"
                                                    << "01F6000000000000F6CB00000000" << true;
        // The explicit length of 10 keeps the embedded NUL bytes in the array. The NUL characters
        // are kept as they are, and the line is padded with 22 zeros to 27.
        QTest::newRow("NUL bytes") << QByteArray("15\0\0001\r\n\0\r\n", 10)
                                   << QString("15") + QChar(0) + QChar(0) + "1" + QString(22, u'0') << QString(QChar(0))
                                   << true;
        // Bytes that are not valid UTF-8 become one character each, as Latin-1. Four characters
        // plus 23 zeros make 27.
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc3(\r\n\x80\r\n")
                                       << QString::fromLatin1("\xff\xfe\xc3(") + QString(23, u'0')
                                       << QString::fromLatin1("\x80") << true;
    }
    void loadOrCreate()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        QFETCH(bool, rewritten);
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, content);
        SetupState s;
        QVERIFY(SetupStore(dir.path()).LoadOrCreate(s));
        QCOMPARE(s.SetupString, line1);
        QCOMPARE(s.SetupLine2, line2);
        QCOMPARE(s.SetupString.size(), 27);
        if (rewritten)
            QCOMPARE(readFile(path), line1.toLatin1() + "\r\n" + line2.toLatin1() + "\r\n");
        else
            QCOMPARE(readFile(path), content);
    }

    // A 50 MiB first line with no line end still loads. Only its first 27 characters are kept, and
    // the file is rewritten to 27 + 2 + 28 + 2 = 59 bytes.
    void hugeFirstLineReadBounded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, '7');
            for (int i = 0; i < 50; ++i) f.write(block);  // 50 MB, no line end
        }
        SetupState s;
        QVERIFY(SetupStore(dir.path()).LoadOrCreate(s));
        QCOMPARE(s.SetupString, QString(27, u'7'));
        QCOMPARE(s.SetupLine2, QString("01F6000000000000F6CB00000000"));
        QCOMPARE(QFileInfo(path).size(), qint64(27 + 2 + 28 + 2));
    }

    void selection_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: no file
        QTest::addColumn<int>("brand");
        QTest::addColumn<QString>("line1");
        // LoadForSelection follows different rules from LoadOrCreate. A 16-character line becomes
        // the head. Any shorter line gets the default head. The brand digit goes to position 17,
        // followed by "1100000000". A 27-character line is left as it is, and a 30-character line
        // is not cut.
        QTest::newRow("no file") << QByteArray() << 1 << "150100010000000011100000000";
        QTest::newRow("16 characters kept")
            << QByteArray("2502000100000123\r\nX\r\n") << 0 << "250200010000012301100000000";
        QTest::newRow("short line gets default head")
            << QByteArray("12345\r\nX\r\n") << 8 << "150100010000000081100000000";
        QTest::newRow("27 characters unchanged") << kDefaultFile << 3 << "150100010010000000000000000";
        QTest::newRow("30 characters kept whole")
            << QByteArray("123456789012345678901234567890\r\nX\r\n") << 0 << "123456789012345678901234567890";
    }
    void selection()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, brand);
        QFETCH(QString, line1);
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        if (!content.isEmpty()) writeFile(path, content);
        SetupState s;
        QVERIFY(SetupStore(dir.path()).LoadForSelection(s, qint16(brand)));
        QCOMPARE(s.SetupString, line1);
        // The normalised line must also reach the file as its first line.
        QVERIFY(readFile(path).startsWith(line1.toLatin1() + "\r\n"));
    }

    // Positions are 1-based and ZeroPadded fills a value to its width. OverwritePositions writes
    // only the characters that fall inside the string, so at position 27 only 'X' lands.
    // FieldValue reads 0 past the end or for a non-digit field.
    void fieldsByPosition()
    {
        SetupState s;
        s.SetupString = "150100010010000000000000000";
        QCOMPARE(s.ReadField(3, 2), QString("01"));
        QCOMPARE(s.FieldValue(3, 2), qint64(1));
        OverwritePositions(s.SetupString, 3, 2, ZeroPadded(5, 2));
        QCOMPARE(s.ReadField(3, 2), QString("05"));
        OverwritePositions(s.SetupString, 9, 3, ZeroPadded(5, 3));
        QCOMPARE(s.ReadField(9, 3), QString("005"));
        OverwritePositions(s.SetupString, 9, 3, ZeroPadded(247, 3));
        QCOMPARE(s.ReadField(9, 3), QString("247"));
        OverwritePositions(s.SetupString, 20, 8, "0000ABCD");
        QCOMPARE(s.SetupString, QString("15050001247"
                                        "00000000"
                                        "0000ABCD"));
        QCOMPARE(s.SetupString.size(), 27);
        OverwritePositions(s.SetupString, 27, 3, "XYZ");  // never grows
        QCOMPARE(s.SetupString.size(), 27);
        QCOMPARE(s.ReadField(27, 1), QString("X"));
        QCOMPARE(s.FieldValue(40, 2), qint64(0));
        OverwritePositions(s.SetupString, 1, 1, "Q");
        QCOMPARE(s.FieldValue(1, 1), qint64(0));  // a non-digit field reads 0
    }

    // A Settings.SSS that is there but cannot be read is not a missing one:
    // it stays as it is, the reason is given, and the program runs on the
    // defaults in memory without saving over it, then or later.
    void unreadableFileIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("selection");
        QTest::newRow("FIFO, setup screen") << "fifo" << false;
        QTest::newRow("FIFO, selection screen") << "fifo" << true;
        QTest::newRow("folder, setup screen") << "dir" << false;
    }
    // The path is made a FIFO or a folder. Loading fails but still fills in the defaults, with
    // brand 3 at position 17 on the selection path. LoadChecked and a later Save both refuse. The
    // path keeps its kind and stays the only entry, with System listing the FIFO.
    void unreadableFileIsKept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, selection);
        QTemporaryDir dir;
        SetupStore file(dir.path());
        const QString path = file.Path();
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else
            QVERIFY(QDir(dir.path()).mkdir("Settings.SSS"));
        SetupState s;
        s.SetupString = "junk";
        QString error;
        const bool ok = selection ? file.LoadForSelection(s, 3, &error) : file.LoadOrCreate(s, &error);
        QVERIFY(!ok);
        QCOMPARE(s.SetupString, QString(selection ? "150100010000000031100000000" : "150100010010000000000000000"));
        QCOMPARE(s.SetupLine2, QString("01F6000000000000F6CB00000000"));
        QVERIFY2(error.contains(path) && error.contains("kept") && error.contains("default"), qPrintable(error));
        QCOMPARE(file.LoadChecked(s, &error), SetupStore::LoadResult::Unreadable);
        QVERIFY(!file.Save(s, &error));
        QVERIFY2(error.contains(path), qPrintable(error));
        const QFileInfo info(path);
        QVERIFY(kind == "fifo" ? !info.isFile() && !info.isDir() : info.isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"Settings.SSS"});
    }

    // A read-only file is refused whole and keeps its mode; a link is written
    // through to the file it points to.
    void readOnlyAndLinkedFiles()
    {
        QTemporaryDir dir;
        SetupStore file(dir.path());
        writeFile(file.Path(), kDefaultFile);
        // With mode 0444 Save is refused with a "read-only" message. The content is unchanged, and
        // the permission bits masked by 07777 are still exactly 0444.
        QVERIFY(QFile::setPermissions(file.Path(),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        SetupState s;
        s.SetupString = "250100010010000000000000000";
        s.SetupLine2 = "01F6000000000000F6CB00000000";
        QString error;
        QVERIFY(!file.Save(s, &error));
        QVERIFY2(error.contains("read-only"), qPrintable(error));
        QCOMPARE(readFile(file.Path()), kDefaultFile);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file.Path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0444));

        QTemporaryDir other;
        const QString target = other.filePath("shared.sss");
        writeFile(target, kDefaultFile);
        // Settings.SSS becomes a symbolic link into another folder. Save must write the target's
        // content, keep the link a link, and leave no other file beside the target.
        QVERIFY(QFile::remove(file.Path()));
        QVERIFY(QFile::link(target, file.Path()));
        QVERIFY2(file.Save(s, &error), qPrintable(error));
        QVERIFY(QFileInfo(file.Path()).isSymLink());
        QCOMPARE(readFile(target), QByteArray("250100010010000000000000000\r\n01F6000000000000F6CB00000000\r\n"));
        QCOMPARE(QDir(other.path()).entryList(QDir::Files), QStringList{"shared.sss"});
    }

    void saveIsAtomicAndFailureIsReported()
    {
        QTemporaryDir dir;
        SetupState s;
        QVERIFY(SetupStore(dir.path()).LoadOrCreate(s));
        // Folder permissions do not stop root, so the check would not hold under root.
        if (::geteuid() == 0)
            QSKIP("root ignores folder permissions; the read-only case is covered by the fault tests");
        // The folder loses write permission while Settings.SSS itself stays writable. The save
        // still fails, so Save needs to create an entry in the folder. The in-memory string and
        // the file's old content are both left as they were.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        s.SetupString = "250100010010000000000000000";
        QString error;
        QVERIFY(!SetupStore(dir.path()).Save(s, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(s.SetupString, QString("250100010010000000000000000"));
        QCOMPARE(readFile(dir.filePath("Settings.SSS")), kDefaultFile);
        // Write permission is restored so QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void saveLeavesNoTemporaryFiles()
    {
        QTemporaryDir dir;
        SetupState s;
        s.SetupString = "150100010010000000000000000";
        s.SetupLine2 = "01F6000000000000F6CB00000000";
        // After 20 saves in a row the folder holds only Settings.SSS, with the expected content.
        for (int i = 0; i < 20; ++i) QVERIFY(SetupStore(dir.path()).Save(s));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Settings.SSS"});
        QCOMPARE(readFile(dir.filePath("Settings.SSS")), kDefaultFile);
    }

    void saveFailsIntoMissingFolder()
    {
        QTemporaryDir dir;
        SetupState s;
        s.SetupString = "150100010010000000000000000";
        QString error;
        // The nested folder does not exist, and Save reports an error rather than creating it.
        QVERIFY(!SetupStore(dir.filePath("gone/away")).Save(s, &error));
        QVERIFY(!error.isEmpty());
    }

    void remove()
    {
        QTemporaryDir dir;
        SetupState s;
        SetupStore file(dir.path());
        QVERIFY(file.LoadOrCreate(s));
        QVERIFY(QFile::exists(file.Path()));
        QVERIFY(file.Remove());
        QVERIFY(!QFile::exists(file.Path()));
        // Remove also succeeds when the file is already gone. Load then returns false for the
        // missing file.
        QVERIFY(file.Remove());  // already gone
        QVERIFY(!file.Load(s));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
