#pragma once
#include "frame/preferences.h"

#include <QWidget>
#include <initializer_list>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;

// A check box and the switch it shows.
struct SwitchBox {
    QCheckBox* box;
    Preference<bool> Preferences::*pref;
};

// One page of the settings dialog, with its own form: fills its widgets
// from the preferences and stores them back. Every edit the user makes on
// the page emits changed(), which enables Apply; filling the widgets never
// does. The dialog's form places the pages in its tab widget.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent) : QWidget(parent) {}

    // Shows the preferences; called under the store's lock.
    virtual void load(const Preferences& p) = 0;
    // Stores what the widgets show, one preference at a time.
    virtual void store() = 0;

signals:
    void changed();

protected:
    static void loadSwitches(const std::vector<SwitchBox>& boxes, const Preferences& p);
    static void storeSwitches(const std::vector<SwitchBox>& boxes);
    // Clicks on these buttons and typing in these edits emit changed().
    void changedBy(std::initializer_list<QAbstractButton*> buttons);
    void changedBy(std::initializer_list<QLineEdit*> edits);
    // The live state of a medium: "Media OK" in green or "No media
    // detected" in red.
    static void showMediaState(QLabel* label, bool present);
    // These edits take four hexadecimal digits (a USB vendor or product ID).
    void acceptHexIds(std::initializer_list<QLineEdit*> edits);
};
