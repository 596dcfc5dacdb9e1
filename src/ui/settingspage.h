#pragma once
#include "frame/preferences.h"

#include <QObject>
#include <cstddef>
#include <initializer_list>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace Ui {
class VaruZozSettingsDlg;
}

// A check box of the dialog and the switch it shows.
struct SwitchBox {
    QCheckBox* Ui::VaruZozSettingsDlg::*box;
    Preference<bool> Preferences::*pref;
};

// One page of the settings dialog: fills its widgets from the preferences
// and stores them back. Every edit the user makes on the page emits
// changed(), which enables Apply; filling the widgets never does.
class SettingsPage : public QObject {
    Q_OBJECT
public:
    SettingsPage(Ui::VaruZozSettingsDlg& ui, QObject* parent) : QObject(parent), m_ui(ui) {}

    // Shows the preferences; called under the store's lock.
    virtual void load(const Preferences& p) = 0;
    // Stores what the widgets show, one preference at a time.
    virtual void store() = 0;

signals:
    void changed();

protected:
    template <std::size_t N>
    void loadSwitches(const SwitchBox (&boxes)[N], const Preferences& p) const
    {
        for (const SwitchBox& b : boxes)
            loadSwitch(b, p);
    }
    template <std::size_t N>
    void storeSwitches(const SwitchBox (&boxes)[N]) const
    {
        for (const SwitchBox& b : boxes)
            storeSwitch(b);
    }
    void loadSwitch(const SwitchBox& b, const Preferences& p) const;
    void storeSwitch(const SwitchBox& b) const;

    // Clicks on these buttons and typing in these edits emit changed().
    void changedBy(std::initializer_list<QAbstractButton*> buttons);
    void changedBy(std::initializer_list<QLineEdit*> edits);
    // The live state of a medium: "Media OK" in green or "No media
    // detected" in red.
    static void showMediaState(QLabel* label, bool present);
    // These edits take four hexadecimal digits (a USB vendor or product ID).
    void acceptHexIds(std::initializer_list<QLineEdit*> edits);

    Ui::VaruZozSettingsDlg& m_ui;
};
