#pragma once
// The clipboard side of the engine: watches the clipboard and hands every
// change to the engine to copy, and pastes every package the engine
// announces (the paste ends later, on the engine's paste worker). The tray
// window only shows what happened (`pasted`).
#include <QObject>
#include <QPointer>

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

signals:
    // A package from the medium reached the clipboard (emitted when its
    // paste ended with content in the clipboard).
    void pasted(bool fromDrive);

private slots:
    void onClipboardDataChanged();
    void onPackageArrived();
    void onPasteFinished(bool fromDrive, bool pastedNow);

private:
    QClipboard* m_clipboard;
    QPointer<VirtualClipboardFile> m_engine;
};
