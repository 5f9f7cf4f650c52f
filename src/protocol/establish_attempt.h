#pragma once
// One press of Establish without the drawing: the attempt copies the chosen
// protocol and parity to the working values, shuts the link down, runs the
// echo probe on an RS-485 half-duplex link, identifies the meter (or runs the
// device-choice-1 probe), and on success rebuilds the setup string, saves
// Settings.SSS and builds the success report; on failure it builds the
// failure report and closes the port.
//
// The establish screen and `gaugeset establish` both drive this class. The
// screen maps the report to its labels and buttons; the command prints it.
#include "serial_engine.h"
#include "setup/setup_store.h"

#include <QObject>
#include <QString>
#include <array>

namespace gs {

// What the screen shows after an attempt, and what it offers next.
struct EstablishReport {
    bool Ran = false;        // false: ignored, an attempt was already running
    bool Success = false;    // CommEstablished after the attempt
    QString StatusText;      // the status line (Label1)
    double StatusColor = 0;  // ColorOK, ColorFail (ColorWait while running)
    QString MeterTypeText;   // the meter-type box (lblMType)
    double MeterTypeColor = 0;
    bool OfferDisplayTest = false;         // show and enable the Display Test button
    bool OfferChangeAddress = false;       // failed with an entered bus address
    bool ShowInstrumentSelection = false;  // the meter reported the unknown type
    qint16 CommResult = 0;                 // as evaluated for the report (above 4 becomes 1)
    bool PortFault = false;
    QString PortFailureReason;  // why the port could not be used, with the fix
    bool Saved = false;         // Settings.SSS rewritten
    QString SaveError;          // why the save failed (the attempt then fails)
    // After a failure, with a traffic recorder on the engine: one sentence
    // saying what the line showed and what to do (empty otherwise).
    QString Diagnosis;
    qint16 ExceptionCode = 0;  // the meter's Modbus exception, when one ended the attempt
};

// Writes what an identification found into the setup string: the type and
// revision fields once it named them, and for Modbus the protocol, parity,
// stop-bit code and address fields once it read the meter's address (one
// digit each, the last of the value; the address and revision as numbers).
void WriteIdentification(SetupState& setup, const Identification& found);

class EstablishAttempt : public QObject {
    Q_OBJECT
public:
    static constexpr char kWaitText[] = " Wait while attempting to establish communications";

    // folder: where Settings.SSS is written.
    EstablishAttempt(SerialEngine& engine, QString folder, QObject* parent = nullptr);

    // SkipMeterWrite: set true for a right-button press, false for any other;
    // the value stays for later attempts (as a keyboard press leaves it).
    void SetSkipMeterWrite(bool skip);

    // Runs one attempt (cmdEstablish_Click without drawing). Re-entry: a call
    // while an attempt is running is ignored and returns a report with Ran
    // false; the screen also disables Establish while Running().
    EstablishReport Run();
    bool Running() const { return m_running; }

    // The report of the last attempt.
    const EstablishReport& LastReport() const { return m_report; }

    // The success sentence for the working values (ShowEstablishedSettings).
    QString EstablishedText() const;
    // The failure sentence for a result code (after the "above 4" rule);
    // empty for 0 and 2, where the waiting text stays.
    QString FailureText(qint16 commResult) const;
    // The status line when the meter answered with a Modbus exception.
    QString ExceptionText(qint16 exceptionCode) const;

signals:
    // Emitted when the status line or the meter-type box changes, including
    // the waiting state at the start (ColorWait) so screens can repaint while
    // the engine waits.
    void statusLineChanged(const QString& text, double color);
    void meterTypeChanged(const QString& text, double color);
    void runningChanged(bool running);
    // The diagnosis sentence of a failed attempt; empty at the start of one.
    void diagnosisChanged(const QString& sentence);

private:
    bool deviceChoiceOneProbe();
    bool rebuildAndSave(QString* error);
    void setStatus(const QString& text, double color);
    void setMeterType(const QString& text, double color);

    SerialEngine& m_engine;
    QString m_folder;
    bool m_running = false;
    EstablishReport m_report;
};

}  // namespace gs
