#pragma once
#include "comhandler/comhandler.h"
#include "ui/settingspage.h"

#include <QPointer>
#include <memory>

namespace Ui {
class SettingsComPage;
}

// The COM Device page: whether the serial port is the medium, a port forced
// from the list of ports, the live state and the serial handler's log lines.
// The serial device and hub identifiers are kept and stored again, but not
// shown: port discovery does not use them.
class SettingsComPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsComPage(QWidget* parent = nullptr);
    ~SettingsComPage() override;

    void load(const Preferences& p) override;
    void store() override;

    // Lists the ports again and shows whether the serial device is here.
    void refreshCOMState();
    void clearLog();
    // The other medium was ticked.
    void untickMedium();

signals:
    // The user ticked the serial port as the medium.
    void mediumTicked();

public slots:
    // Follows the current serial handler: it may be created, replaced or
    // deleted with the engine while the dialog is open.
    void attachComHandler();

private slots:
    void onCOMStateChange(COM_STATE_TYPE _comState);
    void onCOMReportLog(QString strLog);
    void onCOMComboChanged(int iIndex);
    void onForceSelectClicked(bool bVal);
    void onCOMGroupClicked(bool bChecked);

private:
    // refreshCOMState with the state just signalled (null: ask the handler).
    void refreshCOMState(const COM_STATE_TYPE* signalled);
    void fillPortList();

    std::unique_ptr<Ui::SettingsComPage> m_ui;
    QPointer<COMHandler> m_comHandler;
    // Port the user picked in the port list (0: none); kept across list
    // refreshes so that a serial state change does not undo the choice.
    int m_chosenComPort = 0;
};
