/*
 * Gives the settings pages their common plumbing: copying check boxes from and to preferences,
 * reporting user edits as changed(), showing a medium's state and restricting identifier edits.
 * Pages pass in their own widgets, which are used but not owned here.
 */
#include "ui/settingspage.h"

#include "frame/cqtconfigmgr.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {
// Four hexadecimal digits, for the VID and PID edits.
const char kHexPattern[] = "^[A-Fa-f0-9]{4,4}$";

// Marked and looked up under the dialog's context name, not the page's; the two must match or the
// text stays untranslated.
const char kMediaOk[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "Media OK");
const char kNoMedia[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "No media detected");
const char kStyleOk[] = "QLabel { color : green; }";
const char kStyleNoMedia[] = "QLabel { color : red; }";
} // namespace

// setChecked() emits toggled but not clicked, so loading does not trigger changed() through
// changedBy().
void SettingsPage::loadSwitches(const std::vector<SwitchBox>& boxes, const Preferences& p)
{
    for (const SwitchBox& b : boxes)
        b.box->setChecked((p.*b.pref).value());
}

void SettingsPage::storeSwitches(const std::vector<SwitchBox>& boxes)
{
    for (const SwitchBox& b : boxes)
        writePref(prefs().*b.pref, b.box->isChecked());
}

void SettingsPage::changedBy(std::initializer_list<QAbstractButton*> buttons)
{
    for (QAbstractButton* button : buttons)
        connect(button, &QAbstractButton::clicked, this, &SettingsPage::changed);
}

// textEdited is emitted for typing but not for setText(), so load() stays silent here too.
void SettingsPage::changedBy(std::initializer_list<QLineEdit*> edits)
{
    for (QLineEdit* edit : edits)
        connect(edit, &QLineEdit::textEdited, this, &SettingsPage::changed);
}

void SettingsPage::showMediaState(QLabel* label, bool present)
{
    label->setText(QCoreApplication::translate("VaruZozSettingsDlg", present ? kMediaOk : kNoMedia));
    label->setStyleSheet(QString::fromLatin1(present ? kStyleOk : kStyleNoMedia));
}

void SettingsPage::acceptHexIds(std::initializer_list<QLineEdit*> edits)
{
    // One validator, owned by the page, serves all the edits. "12A" may be typed as an unfinished
    // entry, "12AB" is complete and "12G" is refused.
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kHexPattern)), this);
    for (QLineEdit* edit : edits)
        edit->setValidator(validator);
}
