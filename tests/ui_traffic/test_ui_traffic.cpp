// The traffic window from the establish screen, offscreen, against a simulated
// meter on virtual time: live lines during an attempt, colours, the diagnosis
// under the status line and as the window's last line, Copy, Clear and Save.
#include "common/establish_rig.h"
#include "selection_model/fakes.h"
#include "ui/traffic/frm_traffic.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace gs;

namespace {

// Modbus RTU, 9600, Com 3, RS-232.
struct Rig : gs::test::EstablishRig<gs::test::RecordingSink> {
    Rig() : EstablishRig(QStringLiteral("150310000001000000000100000"))
    {
        setup.AsciiAddressChar = QStringLiteral("0");
    }

    ui::frmTraffic* traffic()
    {
        QTest::mouseClick(screen->findChild<QPushButton*>("cmdTraffic"), Qt::LeftButton);
        return qobject_cast<ui::frmTraffic*>(screen->TrafficWindow());
    }
    void establish() { QTest::mouseClick(screen->findChild<QPushButton*>("cmdEstablish"), Qt::LeftButton); }
};

}  // namespace

class TestUiTraffic : public QObject {
    Q_OBJECT
private slots:
    // The button sits in the free space of the right column, clear of the
    // specified buttons and of the Ports button.
    void buttonInFreeSpace()
    {
        Rig rig;
        rig.open();
        auto* traffic = rig.screen->findChild<QPushButton*>("cmdTraffic");
        QVERIFY(traffic && traffic->isVisible());
        QCOMPARE(traffic->geometry(), QRect(8040 / 15, 4080 / 15, 2085 / 15, 480 / 15));
        for (QPushButton* b : rig.screen->findChildren<QPushButton*>()) {
            if (b != traffic && b->isVisible())
                QVERIFY2(!b->geometry().intersects(traffic->geometry()), qPrintable(b->objectName()));
        }
        for (const char* name : {"Label1", "lblMType", "lblDiagnosis"}) {
            auto* l = rig.screen->findChild<QLabel*>(name);
            QVERIFY(!l->geometry().intersects(traffic->geometry()));
        }
    }

    // Lines arrive while the attempt runs; a success leaves no diagnosis.
    void liveDuringSuccess()
    {
        Rig rig;
        rig.open();
        ui::frmTraffic* w = rig.traffic();
        QVERIFY(w && w->isVisible());
        int maxWhileRunning = 0;
        QObject::connect(w->View(), &ui::TrafficView::linesChanged, [&](int n) {
            if (rig.screen->Attempt().Running()) maxWhileRunning = std::max(maxWhileRunning, n);
        });
        rig.establish();
        QVERIFY(rig.screen->Attempt().LastReport().Success);
        QVERIFY2(maxWhileRunning > 0, qPrintable(QString::number(maxWhileRunning)));
        w->View()->Refresh();
        const QString text = w->View()->Text();
        QVERIFY2(text.contains("TX  00 08 00 01 FF 00"), qPrintable(text));
        QVERIFY(text.contains("registers 101=1"));
        QVERIFY(
            text.trimmed().endsWith("attempt succeeded: Communication Established on Com  3, Baud = 9600, "
                                    "MODBUS RTU Address =  1, Parity = None"));
        QVERIFY(rig.screen->DiagnosisText().isEmpty());
        QVERIFY(!rig.screen->findChild<QLabel*>("lblDiagnosis")->isVisible());

        // Colours: sent and received differ; events are neither.
        auto* model = w->View()->Table()->model();
        QSet<QRgb> colours;
        for (int r = 0; r < model->rowCount(); ++r)
            colours.insert(model->index(r, 0).data(Qt::ForegroundRole).value<QBrush>().color().rgb());
        QVERIFY(colours.size() >= 3);
    }

    // A failure: the sentence under the status line and as the window's last
    // line, the error rows marked; Copy, Save as text and CSV, Clear.
    void failureWithDiagnosis()
    {
        Rig rig;
        sim::MeterConfig c;
        c.fault = sim::LineFault::Silent;
        rig.meter.Configure(c);
        rig.open();
        ui::frmTraffic* w = rig.traffic();
        rig.establish();
        w->View()->Refresh();
        const QString sentence = rig.screen->DiagnosisText();
        QVERIFY2(sentence.startsWith("Nothing came back at all"), qPrintable(sentence));
        QVERIFY(rig.screen->findChild<QLabel*>("lblDiagnosis")->isVisible());
        QCOMPARE(rig.screen->findChild<QLabel*>("Label1")->text(),
                 QString(" The Meter failed to respond. Check Com Port, Baud rate, cabling."));
        const QList<TrafficLine>& lines = w->View()->Lines();
        QVERIFY(lines.last().Meaning.endsWith(sentence));
        bool anError = false;
        for (const TrafficLine& l : lines) anError = anError || (l.Error && l.Meaning.contains("no reply"));
        QVERIFY(anError);

        // Copy: the selected rows, or all when none is selected.
        w->Copy();
        QCOMPARE(QApplication::clipboard()->text(), w->View()->Text());
        w->View()->Table()->selectRow(1);
        w->Copy();
        QCOMPARE(QApplication::clipboard()->text().count(u'\n'), 1);

        QString error;
        const QString txt = rig.dir.filePath("traffic.txt"), csv = rig.dir.filePath("traffic.csv");
        QVERIFY2(w->SaveTo(txt, false, &error), qPrintable(error));
        QVERIFY2(w->SaveTo(csv, true, &error), qPrintable(error));
        QCOMPARE(QString::fromUtf8(gs::test::readFile(txt)), w->View()->Text());
        const QStringList rows = QString::fromUtf8(gs::test::readFile(csv)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.first(), QString("ms,direction,hex,text,meaning,error"));
        QCOMPARE(rows.size(), lines.size() + 1);
        QVERIFY(rows.last().contains(sentence));

        QTest::mouseClick(w->findChild<QPushButton*>("cmdTrafficClear"), Qt::LeftButton);
        QCOMPARE(w->View()->Lines().size(), 0);
        QCOMPARE(rig.engine->Recorder()->Size(), 0);

        // Another port clears the status line, and the diagnosis with it.
        auto* com4 = rig.screen->findChild<QRadioButton*>("optECC4");
        QTest::mouseClick(com4, Qt::LeftButton, {}, QPoint(8, com4->height() / 2));
        QVERIFY(rig.screen->DiagnosisText().isEmpty());
    }

    // A fixed list of entries (a probe's) shows without a recorder.
    void viewOfEntries()
    {
        TrafficRecorder r;
        r.BeginAttempt(100, "probe");
        r.SetFraming(codec::Framing::ModbusRtu, codec::CrcTable::Standard, 9600);
        r.RecordSent(110, QByteArray::fromHex("FF0300650002C1CA"));
        r.RecordReceived(150, QByteArray::fromHex("018302C0F1"));
        ui::TrafficView v;
        v.SetEntries(r.Entries());
        QCOMPARE(v.Lines().size(), 3);
        QVERIFY(v.Lines()[2].Meaning.contains("exception 2"));
        QCOMPARE(v.Lines()[2].Ms, qint64(50));
    }

    // A meter's reply that would forge a line and run as a formula: the
    // window's cells, the saved text and the CSV show it escaped and inert.
    void meterTextShownInert()
    {
        TrafficRecorder r;
        r.BeginAttempt(0, "attempt");
        r.SetFraming(codec::Framing::CustomAscii, codec::CrcTable::Standard, 9600);
        r.RecordSent(1, "*0J232\r");
        r.RecordReceived(9, "=HYPERLINK(\"http://x\")\nresult 0: good (forged by the meter)\r");
        ui::TrafficView v;
        v.SetEntries(r.Entries());
        QCOMPARE(v.Lines().size(), 3);
        const QAbstractItemModel* m = v.Table()->model();
        static const QRegularExpression control(QStringLiteral("[\\x00-\\x1F\\x7F-\\x9F]"));
        for (int row = 0; row < m->rowCount(); ++row)
            for (int col = 0; col < m->columnCount(); ++col) {
                const QString cell = m->index(row, col).data().toString();
                QVERIFY2(!cell.contains(control), qPrintable(cell));
            }
        QCOMPARE(v.Text().count(u'\n'), 3);
        QVERIFY2(v.Text().contains("reply \"=HYPERLINK(\"http://x\")\\x0Aresult 0: good (forged by the meter)\"\n"),
                 qPrintable(v.Text()));
        const QStringList rows = v.Csv().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 4);
        QVERIFY2(rows[3].contains(",\"'=HYPERLINK(\"\"http://x\"\")<LF>result 0"), qPrintable(rows[3]));
    }
};

QTEST_MAIN(TestUiTraffic)
#include "test_ui_traffic.moc"
