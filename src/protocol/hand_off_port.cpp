/*
 * Loads the saved setup in the folder and returns its COM port number with the device the port map
 * gives it. A failed load or a number below 1 returns the default HandOffPort.
 */
#include "hand_off_port.h"

#include "port_map.h"
#include "setup/setup_store.h"

namespace gs {

HandOffPort HandOffPortFor(const QString& folder, const QString& devRoot, const QString& winePrefix)
{
    HandOffPort port;
    SetupState setup;
    if (!SetupStore(folder).Load(setup)) return port;
    const qint64 number = setup.Read(SetupField::ComPort);
    if (number < 1) return port;
    port.Number = qint16(number);
    port.Device = PortMap::Load(folder, devRoot, winePrefix).DeviceFor(port.Number);
    return port;
}

}  // namespace gs
