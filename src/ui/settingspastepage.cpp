#include "ui/settingspastepage.h"
#include "ui_settingspastepage.h"

#include "frame/cqtconfigmgr.h"

#include <QSignalBlocker>

namespace {
// The list as the user typed it, stored as "ext;ext": "*." and blanks go,
// commas become semicolons; line breaks stay.
QString storedExtensions(QString typed)
{
    typed.remove(QStringLiteral("*."));
    typed.remove(QLatin1Char(' '));
    typed.remove(QLatin1Char('\t'));
    typed.replace(QLatin1Char(','), QLatin1Char(';'));
    return typed;
}
} // namespace

SettingsPastePage::SettingsPastePage(QWidget* parent)
    : SettingsPage(parent), ui(std::make_unique<Ui::SettingsPastePage>())
{
    ui->setupUi(this);
    filters = {
        {ui->checkPasteBin, &Preferences::disablePasteBin},
        {ui->checkPasteMedia, &Preferences::disablePasteMedia},
        {ui->checkPasteImages, &Preferences::disablePasteImages},
        {ui->checkPasteText, &Preferences::disablePasteText},
        {ui->checkPasteArchives, &Preferences::disablePasteArchives},
        {ui->checkPasteCustom, &Preferences::disablePasteCustom},
    };
    switches = filters;
    switches.push_back({ui->checkPasteAll, &Preferences::disablePasteAll});
    for (const SwitchBox& b : switches)
        changedBy({b.box});
    connect(ui->checkPasteCustom, &QCheckBox::clicked, this, &SettingsPastePage::onCheckPasteCustom);
    connect(ui->checkPasteAll, &QCheckBox::clicked, this, &SettingsPastePage::onCheckPasteAll);
    connect(ui->textCustomExt, &QPlainTextEdit::textChanged, this, &SettingsPage::changed);
}

SettingsPastePage::~SettingsPastePage() = default;

void SettingsPastePage::load(const Preferences& p)
{
    loadSwitches(switches, p);
    {
        // Showing the stored list is not an edit.
        const QSignalBlocker quiet(ui->textCustomExt);
        ui->textCustomExt->setPlainText(p.customExtList);
    }
    if (p.disablePasteAll)
        enableFilters(false);
    // The custom extension list follows "Custom".
    if (!p.disablePasteCustom)
        ui->textCustomExt->setEnabled(false);
}

void SettingsPastePage::store()
{
    storeSwitches(switches);
    writePref(prefs().customExtList, storedExtensions(ui->textCustomExt->toPlainText()));
}

void SettingsPastePage::enableFilters(bool enable)
{
    for (const SwitchBox& b : filters)
        b.box->setEnabled(enable);
    ui->textCustomExt->setEnabled(enable);
}

void SettingsPastePage::onCheckPasteCustom()
{
    ui->textCustomExt->setEnabled(ui->checkPasteCustom->isChecked());
}

void SettingsPastePage::onCheckPasteAll()
{
    enableFilters(!ui->checkPasteAll->isChecked());
}
