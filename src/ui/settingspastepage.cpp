/*
 * Carries the paste filters between the preferences and the page's widgets. The constructor pairs
 * each filter check box with its preference, and those pairs then drive loading, storing and
 * locking. Ticking "any file" locks the other filters and the extension list, and the list also
 * follows the "Custom" box. Changes reach the preferences through store(); the click handlers only
 * enable or disable widgets.
 */
#include "ui/settingspastepage.h"
#include "ui_settingspastepage.h"

#include "engine/fileallowance.h"
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"

#include <QSignalBlocker>

namespace {
// The list as the user typed it, stored as the engine reads it: "ext;ext",
// lower case, without "*." or dots.
QString storedExtensions(const QString& typed)
{
    return FileAllowance::customExtensions(typed).join(QLatin1Char(';'));
}
} // namespace

SettingsPastePage::SettingsPastePage(QWidget* parent)
    : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsPastePage>())
{
    m_ui->setupUi(this);
    m_filters = {
        {m_ui->checkPasteBin, &Preferences::disablePasteBin},
        {m_ui->checkPasteMedia, &Preferences::disablePasteMedia},
        {m_ui->checkPasteImages, &Preferences::disablePasteImages},
        {m_ui->checkPasteText, &Preferences::disablePasteText},
        {m_ui->checkPasteArchives, &Preferences::disablePasteArchives},
        {m_ui->checkPasteCustom, &Preferences::disablePasteCustom},
    };
    // The "any file" box is loaded and stored with the rest but stays out of m_filters:
    // enableFilters() would otherwise lock the very box that unlocks the others.
    m_switches = m_filters;
    m_switches.push_back({m_ui->checkPasteAll, &Preferences::disablePasteAll});
    for (const SwitchBox& b : m_switches)
        changedBy({b.box});
    // clicked comes from the user and not from setChecked(), so load() has to set the enabled
    // states itself.
    connect(m_ui->checkPasteCustom, &QCheckBox::clicked, this, &SettingsPastePage::onCheckPasteCustom);
    connect(m_ui->checkPasteAll, &QCheckBox::clicked, this, &SettingsPastePage::onCheckPasteAll);
    // textChanged also fires when code sets the text, which is why load() blocks the edit's
    // signals.
    connect(m_ui->textCustomExt, &QPlainTextEdit::textChanged, this, &SettingsPage::changed);
    changedBy({m_ui->checkLocalCopy});
}

SettingsPastePage::~SettingsPastePage() = default;

void SettingsPastePage::load(const Preferences& p)
{
    loadSwitches(m_switches, p);
    {
        // Showing the stored list is not an edit.
        const QSignalBlocker quiet(m_ui->textCustomExt);
        m_ui->textCustomExt->setPlainText(p.customExtList);
    }
    if (p.disablePasteAll)
        enableFilters(false);
    // The custom extension list follows "Custom".
    if (!p.disablePasteCustom)
        m_ui->textCustomExt->setEnabled(false);
    // Required by the administrator: shown on, and not the user's to change.
    const bool required = TransferPolicy::localCopyRequired();
    m_ui->checkLocalCopy->setChecked(p.pasteVerifiedCopy || required);
    m_ui->checkLocalCopy->setEnabled(!required);
}

void SettingsPastePage::store()
{
    storeSwitches(m_switches);
    writePref(prefs().customExtList, storedExtensions(m_ui->textCustomExt->toPlainText()));
    // While the administrator requires the local copy, the box is disabled and its tick is forced.
    // Storing that tick would overwrite the user's own choice, which has to survive for when the
    // requirement is lifted.
    if (m_ui->checkLocalCopy->isEnabled())
        writePref(prefs().pasteVerifiedCopy, m_ui->checkLocalCopy->isChecked());
}

void SettingsPastePage::enableFilters(bool enable)
{
    for (const SwitchBox& b : m_filters)
        b.box->setEnabled(enable);
    m_ui->textCustomExt->setEnabled(enable);
}

void SettingsPastePage::onCheckPasteCustom()
{
    m_ui->textCustomExt->setEnabled(m_ui->checkPasteCustom->isChecked());
}

void SettingsPastePage::onCheckPasteAll()
{
    enableFilters(!m_ui->checkPasteAll->isChecked());
}
