// The "Ports" class on Linux: every tty whose device has a driver (a real
// UART, a USB serial adapter, a modem...), found through udev.
//
// Numbering (stable across boots and plugging order of other kinds):
//   ttyS<k>   -> COM<k+1>      (built-in UARTs, as the firmware numbers them)
//   ttyUSB<k> -> COM<k+33>     (USB serial converters)
//   ttyACM<k> -> COM<k+65>     (USB modems / CDC ACM devices)
//   ttyAMA<k> -> COM<k+97>     (ARM UARTs)
//   (k from 0 to 31; a larger k counts as another kind)
//   any other kind: COM<129>, COM<130>... in the order of the device node
//   names.
// A ttyS<k> whose UART type is unknown (0) is a placeholder of the 8250
// driver without hardware and is left out. The description is the model
// name udev knows ("Communications Port" for a built-in UART, else the
// driver name), followed by the device node in parentheses, e.g.
// "FT232R USB UART (/dev/ttyUSB0)".
#include "platform/platform.h"
#include "platform/portenumerator.h"

#include <algorithm>
#include <libudev.h>

namespace {

struct Kind {
    const char* prefix;
    int base;
};
const Kind kKinds[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}, {"ttyAMA", 97}};
constexpr int kOtherBase = 129;

QString udevText(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

class LinuxPortEnumerator : public PortEnumerator {
public:
    bool enumerate(QVector<Port>* ports) override
    {
        ports->clear();
        struct udev* udev = udev_new();
        if (!udev)
            return false;
        struct udev_enumerate* en = udev_enumerate_new(udev);
        if (!en) {
            udev_unref(udev);
            return false;
        }
        udev_enumerate_add_match_subsystem(en, "tty");
        udev_enumerate_scan_devices(en);
        QVector<Port> others;
        QVector<Port> known;
        struct udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            struct udev_device* dev = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            Port port;
            if (describe(dev, &port)) {
                if (port.number > 0)
                    known << port;
                else
                    others << port;
            }
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
        udev_unref(udev);

        std::sort(known.begin(), known.end(), [](const Port& a, const Port& b) { return a.number < b.number; });
        std::sort(others.begin(), others.end(),
                  [](const Port& a, const Port& b) { return a.devicePath < b.devicePath; });
        int next = kOtherBase;
        for (Port& p : others)
            p.number = next++;
        *ports = known + others;
        return true;
    }

private:
    // Fills `port` for a tty with a driver; false for virtual terminals and
    // placeholders. The number stays 0 for a kind without a fixed base.
    static bool describe(struct udev_device* dev, Port* port)
    {
        const QString node = udevText(udev_device_get_devnode(dev));
        const QString sysname = udevText(udev_device_get_sysname(dev));
        struct udev_device* parent = udev_device_get_parent(dev);
        if (node.isEmpty() || !parent)
            return false;
        const QString driver = udevText(udev_device_get_driver(parent));
        if (driver.isEmpty())
            return false;
        if (sysname.startsWith(QLatin1String("ttyS"))) {
            const QString type = udevText(udev_device_get_sysattr_value(dev, "type"));
            if (type.trimmed() == QLatin1String("0"))
                return false;
        }
        port->devicePath = node;
        port->number = 0;
        for (const Kind& k : kKinds) {
            const QString prefix = QLatin1String(k.prefix);
            if (sysname.startsWith(prefix)) {
                bool ok = false;
                const int index = sysname.mid(prefix.size()).toInt(&ok);
                if (ok && index >= 0 && index < 32)
                    port->number = k.base + index;
                break;
            }
        }
        QString model = udevText(udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE"));
        if (model.isEmpty())
            model =
                udevText(udev_device_get_property_value(dev, "ID_MODEL")).replace(QLatin1Char('_'), QLatin1Char(' '));
        if (model.isEmpty())
            model = sysname.startsWith(QLatin1String("ttyS")) ? QStringLiteral("Communications Port") : driver;
        port->description = QStringLiteral("%1 (%2)").arg(model, node);
        usbIds(dev, port);
        return true;
    }

    // The USB IDs of a tty on a USB device: udev's ID_VENDOR_ID and
    // ID_MODEL_ID, else the attributes of its USB device; none for others.
    static void usbIds(struct udev_device* dev, Port* port)
    {
        QString vid = udevText(udev_device_get_property_value(dev, "ID_VENDOR_ID"));
        QString pid = udevText(udev_device_get_property_value(dev, "ID_MODEL_ID"));
        if (vid.isEmpty() || pid.isEmpty()) {
            struct udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
            if (!usb)
                return;
            vid = udevText(udev_device_get_sysattr_value(usb, "idVendor"));
            pid = udevText(udev_device_get_sysattr_value(usb, "idProduct"));
        }
        usbIdsFromText(QStringLiteral("VID_%1&PID_%2").arg(vid.trimmed(), pid.trimmed()), &port->vendorId,
                       &port->productId);
    }
};

} // namespace

std::unique_ptr<PortEnumerator> PortEnumerator::create()
{
    const QString sim = Platform::environment().comPortDir;
    if (!sim.isEmpty())
        return createSimulated(sim);
    return std::make_unique<LinuxPortEnumerator>();
}
