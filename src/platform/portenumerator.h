#pragma once
#include <QString>
#include <QVector>
#include <memory>

// The "Ports" device class: the serial ports present on this computer, each
// as the number n of COMn with a description and the device node to open.
class PortEnumerator {
public:
    struct Port {
        int number = 0;
        QString description;
        QString devicePath;
        // The USB vendor and product IDs of the device behind the port
        // (four upper-case hexadecimal digits each), where the system knows
        // them; empty otherwise.
        QString vendorId;
        QString productId;
    };

    virtual ~PortEnumerator() = default;
    // Fills `ports` (cleared first) in enumeration order. False when the
    // class cannot be enumerated at all. Any thread; it keeps no state
    // between calls.
    virtual bool enumerate(QVector<Port>* ports) = 0;

    // The device node behind a port name "COM<n>" or "\\.\COM<n>"; a name
    // that is already a path is returned as it is; empty when not present.
    QString resolve(const QString& portName);

    // ZO_COM_PORT_DIR set: the simulated class in that folder; else the
    // ttys of this machine.
    static std::unique_ptr<PortEnumerator> create();
    // The simulated class in `dir`: every entry named COM<n> (a symbolic
    // link to a tty, or a regular file holding the device path) whose target
    // exists is port n; an optional COM<n>.desc file holds its description,
    // an optional COM<n>.usb file its USB IDs as in "vid_0624&pid_a400".
    static std::unique_ptr<PortEnumerator> createSimulated(const QString& dir);
};

// The n of a port name "COM<n>": more than 3 characters, "COM" in any letter
// case, then decimal digits only; 0 when the name is not of that form.
int portNumberFromName(const QString& name);
// The USB IDs a text names as "VID_xxxx" and "PID_xxxx" (any letter case, as
// in a hardware ID "USB\VID_0624&PID_A400&REV_0100"), upper-case; false,
// with both left empty, unless both are there as four hexadecimal digits.
bool usbIdsFromText(const QString& text, QString* vendorId, QString* productId);
