#pragma once
// The clipboard side of the engine: watches the clipboard and hands every
// change to the engine to copy, and pastes every package the engine
// announces (the paste ends later, on the engine's paste worker). The tray
// window only shows what happened (`pasted`).
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;

class QClipboard;
class VirtualClipboardFile;

class ClipboardBridge : public QObject {
    Q_OBJECT
public:
    ClipboardBridge(QClipboard* clipboard, QObject* parent = nullptr);

    // Connects the clipboard and the engine (replacing an earlier engine).
    void attach(VirtualClipboardFile* engine);
    // Stops watching: nothing is copied or pasted until attached again.
    void detach();

    // Packages from the serial device pasted within one window, at most: a
    // device that offers a new package at every poll would replace the
    // user's clipboard every second. Past the bound, the newest package is
    // pasted once the window allows (the device keeps only the newest).
    static constexpr int kSerialBurst = 5;
    static constexpr int kSerialWindowMs = 30000;

signals:
    // A package from the medium reached the clipboard (emitted when its
    // paste ended with content in the clipboard).
    void pasted(bool fromDrive);
    // What the user is told (the engine's message types).
    void customMessage(int iMsgType, QString msgText);

private slots:
    void onClipboardDataChanged();
    void onPackageArrived(bool fromDrive);
    void onSerialHeldOver();
    void onPasteFinished(bool fromDrive, bool pastedNow);

private:
    // Pastes the engine's package now.
    void pull();
    // True when a package from the serial device may be pasted now; else
    // the paste is held over (and the user told once per hold).
    bool serialMayPaste();

    QClipboard* m_clipboard;
    QPointer<VirtualClipboardFile> m_engine;
    // When the latest serial pastes started (at most kSerialBurst).
    QList<qint64> m_serialPastes;
    QElapsedTimer m_clock;
    QTimer* m_heldOver = nullptr;
};
