#pragma once
// COM port numbers on Linux. The setup string and the device programs keep
// numbers (COM1, COM2, ...); this map turns a number into a device path.
//
//  1. "ComPorts.txt" in the working folder, lines "COM<n>=<device path>"
//     (blank lines and lines starting with '#' ignored), takes precedence.
//  2. Wine's links $WINEPREFIX/dosdevices/com<n> give numbers the file does
//     not, so numbers a user set in Wine are kept. Only links to a device that
//     is present count (a target under /dev is looked for under devRoot), and
//     not Wine's own defaults comN -> /dev/ttyS<N-1>, which nobody chose.
//  3. Every other serial device present is numbered automatically from COM1
//     up, skipping numbers and devices the file already names: USB adapters
//     first (/dev/ttyACM*, /dev/ttyUSB*, in name order with numbers compared
//     as numbers, so ttyUSB2 comes before ttyUSB10), then /dev/ttyS*. An
//     adapter that has a stable name under /dev/serial/by-id/ is given that
//     name, so it keeps its path when it is plugged into another socket.
#include "app/wine.h"

#include <QList>
#include <QString>

namespace gs {

class PortMap {
public:
    // Where an entry's number comes from: a line of ComPorts.txt, Wine's
    // dosdevices links, or the automatic numbering of the devices present.
    enum class Source { File, Wine, Automatic };

    struct Entry {
        qint16 number = 0;
        QString device;
        bool fromFile = false;
        Source source = Source::Automatic;
    };

    static QString FileName() { return QStringLiteral("ComPorts.txt"); }

    // Builds the map from the folder's ComPorts.txt, the Wine prefix's links
    // and the devices under devRoot (tests point both at folders of their own).
    static PortMap Load(const QString& folder, const QString& devRoot = QStringLiteral("/dev"),
                        const QString& winePrefix = WinePrefix());

    // The device for a COM number; empty when there is none.
    QString DeviceFor(qint16 number) const;

    // Every entry, by number.
    const QList<Entry>& Entries() const { return m_entries; }

    // Lines of ComPorts.txt that could not be read, as "line N: text", or
    // why the file was not read at all (not a regular file, too large).
    const QStringList& Problems() const { return m_problems; }

private:
    QList<Entry> m_entries;
    QStringList m_problems;
};

}  // namespace gs
