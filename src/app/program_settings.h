#pragma once
// Settings of the program itself (not the hand-off file): values that must not
// be built into the code, each with the shipped value as its default. They are
// read from "Gaugeset.ini" in the working folder when it exists.
#include <QString>

namespace gs {

struct ProgramSettings {
    // The service-mode code and the marker file that must hold it.
    QString ServiceCode = QStringLiteral("Rw4kT9mQ2xLb");
    QString ServiceMarkerPath = DefaultServiceMarkerPath();
    // Where node discovery broadcasts and where the resolution server is.
    // Tests point both at loopback addresses.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    QString ResolutionServer;  // empty: the node protocol's fixed default
    // The program that starts Windows device programs; empty: wine on the path.
    QString ProgramRunner;

    static QString DefaultServiceMarkerPath();
    static QString FileName() { return QStringLiteral("Gaugeset.ini"); }

    // Reads the settings file of the folder; missing keys keep their defaults.
    static ProgramSettings Load(const QString& folder);
};

}  // namespace gs
