#include "ui/settingspage.h"
#include "ui_varuzozsettingsdlg.h"

#include "frame/cqtconfigmgr.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {
// Four hexadecimal digits, for the VID and PID edits.
const char kHexPattern[] = "^[A-Fa-f0-9]{4,4}$";

const char kMediaOk[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "Media OK");
const char kNoMedia[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "No media detected");
const char kStyleOk[] = "QLabel { color : green; }";
const char kStyleNoMedia[] = "QLabel { color : red; }";
} // namespace

void SettingsPage::loadSwitch(const SwitchBox& b, const Preferences& p) const
{
    (m_ui.*b.box)->setChecked((p.*b.pref).value());
}

void SettingsPage::storeSwitch(const SwitchBox& b) const
{
    writePref(prefs().*b.pref, (m_ui.*b.box)->isChecked());
}

void SettingsPage::changedBy(std::initializer_list<QAbstractButton*> buttons)
{
    for (QAbstractButton* button : buttons)
        connect(button, &QAbstractButton::clicked, this, &SettingsPage::changed);
}

void SettingsPage::changedBy(std::initializer_list<QLineEdit*> edits)
{
    for (QLineEdit* edit : edits)
        connect(edit, &QLineEdit::textEdited, this, &SettingsPage::changed);
}

void SettingsPage::acceptHexIds(std::initializer_list<QLineEdit*> edits)
{
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kHexPattern)), this);
    for (QLineEdit* edit : edits)
        edit->setValidator(validator);
}

void SettingsPage::showMediaState(QLabel* label, bool present)
{
    label->setText(QCoreApplication::translate("VaruZozSettingsDlg", present ? kMediaOk : kNoMedia));
    label->setStyleSheet(QString::fromLatin1(present ? kStyleOk : kStyleNoMedia));
}
