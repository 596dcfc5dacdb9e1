#pragma once
// Which way clipboard data may cross on this machine: a machine-wide value set
// by the administrator wins over the user's own choice.
#include <QString>

class NativeSettings;

enum class TransferDirection { Both = 0, SendOnly = 1, ReceiveOnly = 2, Off = 3 };

struct TransferPolicy {
    TransferDirection direction = TransferDirection::Both;
    bool machineWide = false; // set by the machine-wide value, not by the user
    // Why the machine-wide value could not be used (transfers are then off);
    // empty when it could, or when there is none.
    QString problem;

    bool maySend() const;
    bool mayReceive() const;

    // The policy in force: the machine-wide value `TransferDirection` when it
    // is present (off when it, or the file that holds it, cannot be read),
    // else the user's preference.
    static TransferPolicy current();
    // Same with the given store (tests).
    static TransferPolicy current(const NativeSettings& store);

    // Whether pasted files are taken from a checked copy on this computer:
    // required machine-wide, or the user's preference.
    static bool pasteFromLocalCopy();
    // The machine-wide value `PasteVerifiedCopy` (not 0) requires it; a value
    // there that cannot be used counts as requiring it.
    static bool localCopyRequired();
    static bool localCopyRequired(const NativeSettings& store);

    // Machine-wide key that holds the value `TransferDirection`.
    static QString machineKey();
    static QString machineValueName();

    // Short text of a direction ("both ways", "send only", ...), for the tray
    // and the settings dialog.
    static QString text(TransferDirection direction);
    // "Transfers: send only (set by the administrator)" and the like.
    QString describe() const;
};
