#pragma once
// A machine in a folder for the port doctor: /dev, /sys, /proc, /run and
// /etc built as small files and links under a temporary root.
#include "common/files.h"
#include "protocol/port_doctor.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

namespace gs::test {

// A machine in a folder. Device nodes are plain files; their owner and mode
// come from a table, as a test cannot give its files another owner.
class FakeTree {
public:
    FakeTree()
    {
        env.Root = root.path();
        env.Uid = 1000;
        env.UserName = QStringLiteral("tech");
        env.ProcessGroups = {1000, 20};
        env.OwnPid = 4000;
        env.Ownership = [this](const QString& path, NodeOwnership* out) {
            *out = owners.value(env.SystemPath(path), NodeOwnership{1000, 1000, 0600});
            return QFileInfo::exists(path);
        };
        file("/etc/group", "root:x:0:\ndialout:x:20:\ntech:x:1000:\n");
        file("/etc/passwd", "root:x:0:0::/root:/bin/sh\ntech:x:1000:1000::/home/tech:/bin/sh\n");
        QVERIFY(QDir(root.path()).mkpath("proc"));
    }

    QString at(const QString& systemPath) const { return env.Under(systemPath); }

    void file(const QString& systemPath, const QByteArray& text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(at(systemPath)).path()));
        writeFile(at(systemPath), text);
    }
    void link(const QString& target, const QString& systemPath)
    {
        QVERIFY(QDir().mkpath(QFileInfo(at(systemPath)).path()));
        QFile::remove(at(systemPath));
        QVERIFY(QFile::link(target, at(systemPath)));
    }

    // A device node with its sysfs entry; the hardware device under
    // /sys/devices at hwPath, bound to driver.
    void tty(const QString& name, const QString& hwPath, const QString& driver, const QString& majorMinor)
    {
        file("/dev/" + name, "");
        owners.insert("/dev/" + name, {0, 20, 0660});
        file("/sys/class/tty/" + name + "/dev", majorMinor.toUtf8() + "\n");
        QVERIFY(QDir().mkpath(at("/sys" + hwPath)));
        QVERIFY(QDir().mkpath(at("/sys/bus/drivers/" + driver)));
        link(at("/sys" + hwPath), "/sys/class/tty/" + name + "/device");
        link(at("/sys/bus/drivers/" + driver), "/sys" + hwPath + "/driver");
    }

    // A USB serial adapter: the USB device at /sys/devices/usb1/1-<socket>,
    // its interface and the usb-serial port below it.
    void usbAdapter(const QString& name, int socket, const QString& vid, const QString& pid, const QString& driver,
                    const QByteArray& maker, const QByteArray& product, const QByteArray& serial)
    {
        const QString usb = QStringLiteral("/devices/usb1/1-%1").arg(socket);
        tty(name, usb + "/1-" + QString::number(socket) + ":1.0/" + name, driver, "188:" + name.mid(6));
        file("/sys" + usb + "/idVendor", vid.toUtf8() + "\n");
        file("/sys" + usb + "/idProduct", pid.toUtf8() + "\n");
        file("/sys" + usb + "/manufacturer", maker + "\n");
        file("/sys" + usb + "/product", product + "\n");
        file("/sys" + usb + "/serial", serial + "\n");
    }
    void byId(const QString& idName, const QString& name) { link("../../" + name, "/dev/serial/by-id/" + idName); }

    void builtIn(const QString& name, int uartType)
    {
        tty(name, "/devices/platform/serial8250/tty/" + name, "serial8250",
            "4:" + QString::number(64 + name.mid(4).toInt()));
        file("/sys/class/tty/" + name + "/type", QByteArray::number(uartType) + "\n");
    }

    void process(qint64 pid, const QByteArray& comm, const QStringList& open = {})
    {
        file(QStringLiteral("/proc/%1/comm").arg(pid), comm + "\n");
        QVERIFY(QDir().mkpath(at(QStringLiteral("/proc/%1/fd").arg(pid))));
        int fd = 3;
        for (const QString& device : open) link(device, QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd++));
    }

    QList<PortFinding> examine() const { return PortDoctor(env).Examine(folder.path()); }
    PortFinding only(const QString& device) const
    {
        for (const PortFinding& f : examine())
            if (f.Device == device) return f;
        return {};
    }
    static bool has(const PortFinding& f, PortWarning::Kind kind, PortWarning* out = nullptr)
    {
        for (const PortWarning& w : f.Warnings)
            if (w.Type == kind) {
                if (out) *out = w;
                return true;
            }
        return false;
    }

    QTemporaryDir root, folder;
    DoctorEnvironment env;
    QHash<QString, NodeOwnership> owners;
};

}  // namespace gs::test
