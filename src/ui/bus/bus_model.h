#pragma once
// What the Bus window shows and does, without any drawing: the inventory of
// one port's line run in BusSearch's thread, the meters answering kept in
// address order as they arrive, the progress and the time left as text, the
// inventory as CSV or JSON, and "Use" on a meter, handed over once no
// search holds the port.
#include "protocol/bus_inventory.h"
#include "setup/comm_setup_model.h"

#include <QObject>
#include <QStringList>

namespace gs::ui {

// A meter of the line chosen on the communications setup screen as the
// operator would: its protocol and parity, RS-485 (two wires or four), NO to
// "only one meter on the bus?", its address typed and entered. False when the
// screen refuses a step.
bool ChooseBusMeterOn(CommSetupModel& setupScreen, int protocol, int parity, bool halfDuplex, int address);

class BusModel : public QObject {
    Q_OBJECT
public:
    enum Column { ColAddress, ColMeter, ColRevision, ColProtocol, ColRate, ColParity, Columns };

    // The port, the search space of the line (rates, protocols, parities,
    // link, the recorded combination), the factory that makes the search's
    // port (the system's, or a test's).
    BusModel(qint16 port, findmeter::BusSpace bus, findmeter::PortFactory factory, findmeter::BusTiming timing = {},
             QObject* parent = nullptr);
    ~BusModel() override;

    qint16 Port() const { return m_port; }
    bool Running() const { return m_search->Running(); }
    findmeter::BusSearch& Search() { return *m_search; }

    // "COM3", "19200 modbus-rtu none (several meters answer at once)".
    QString PortText() const;
    QString FormatText() const;
    // The progress: done of total steps, and its text ("address 12 of 247,
    // 3.1 s left").
    int Done() const { return m_progress.done; }
    int Total() const { return m_progress.total; }
    QString ProgressText() const;
    QString StatusText() const { return m_status; }

    const QList<findmeter::BusMeter>& Meters() const { return m_meters; }
    QString Cell(int row, int column) const;
    static QStringList Headers();

    // The inventory as a file: CSV (a header and one row a meter) or JSON
    // (the port, the formats with meters, every meter with the keys of
    // `scan --json`).
    QByteArray Csv() const;
    QByteArray Json() const;
    // Writes the CSV, or the JSON when the name ends in .json, atomically.
    bool Save(const QString& path, QString* error) const;

    // While an establish attempt runs, no search starts and no meter is used.
    void SetStartAllowed(bool allowed);
    bool StartAllowed() const { return m_startAllowed; }
    bool UseAllowed() const { return m_startAllowed && m_pendingUse < 0; }

public slots:
    void Start();
    // The search stops within one wait and closes the port.
    void Cancel();
    // Hands the meter of `row` over (at once, or when the search it stops
    // has ended).
    void Use(int row);

signals:
    void changed();
    void meterInserted(int row);
    void started();
    void finished();
    void useMeter(const gs::findmeter::FoundMeter& meter);

private:
    void onProgress(const findmeter::BusProgress& p);
    void onMeter(const findmeter::BusMeter& m);
    void onFinished();

    qint16 m_port;
    findmeter::BusSpace m_bus;
    findmeter::BusSearch* m_search = nullptr;
    findmeter::BusProgress m_progress;
    QList<findmeter::BusMeter> m_meters;
    QString m_status;
    bool m_startAllowed = true;
    bool m_ended = false;
    int m_pendingUse = -1;
};

}  // namespace gs::ui
