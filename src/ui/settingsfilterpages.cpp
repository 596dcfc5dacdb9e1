#include "ui/settingsfilterpages.h"
#include "ui_varuzozsettingsdlg.h"

#include "frame/cqtconfigmgr.h"

#include <QIntValidator>
#include <QSignalBlocker>

namespace {
using Form = Ui::VaruZozSettingsDlg;

const int kMaxFileSizeMin = 0;
const int kMaxFileSizeMax = 2000;

// Integer 0 to 2000. QIntValidator lets a number above the top through as
// "intermediate" when it has no more digits than the top (2001..9999), so
// such input is refused here instead.
class FileSizeValidator : public QIntValidator {
public:
    FileSizeValidator(int bottom, int top, QObject* parent) : QIntValidator(bottom, top, parent) {}
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        if (state != Intermediate)
            return state;
        bool ok = false;
        const qlonglong value = input.toLongLong(&ok);
        if (ok && (value > top() || value < bottom()))
            return Invalid;
        return state;
    }
};

// The filters "Disable pasting any file" locks; the custom list follows them.
const SwitchBox kFilters[] = {
    {&Form::checkPasteBin, &Preferences::disablePasteBin},
    {&Form::checkPasteMedia, &Preferences::disablePasteMedia},
    {&Form::checkPasteImages, &Preferences::disablePasteImages},
    {&Form::checkPasteText, &Preferences::disablePasteText},
    {&Form::checkPasteArchives, &Preferences::disablePasteArchives},
    {&Form::checkPasteCustom, &Preferences::disablePasteCustom},
};
const SwitchBox kPasteAll = {&Form::checkPasteAll, &Preferences::disablePasteAll};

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

CopyPage::CopyPage(Ui::VaruZozSettingsDlg& ui, QObject* parent) : SettingsPage(ui, parent)
{
    m_ui.editMaxSize->setValidator(new FileSizeValidator(kMaxFileSizeMin, kMaxFileSizeMax, this));
    changedBy({m_ui.editMaxSize});
}

void CopyPage::load(const Preferences& p)
{
    m_ui.editMaxSize->setText(QString::number(p.maxFileSizeToCopy));
}

void CopyPage::store()
{
    // An empty box stores no limit.
    bool ok = false;
    const int size = m_ui.editMaxSize->text().toInt(&ok, 10);
    writePref(prefs().maxFileSizeToCopy, ok ? size : 0);
}

PastePage::PastePage(Ui::VaruZozSettingsDlg& ui, QObject* parent) : SettingsPage(ui, parent)
{
    for (const SwitchBox& b : kFilters)
        changedBy({m_ui.*b.box});
    changedBy({m_ui.checkPasteAll});
    connect(m_ui.checkPasteCustom, &QCheckBox::clicked, this, &PastePage::onCheckPasteCustom);
    connect(m_ui.checkPasteAll, &QCheckBox::clicked, this, &PastePage::onCheckPasteAll);
    connect(m_ui.textCustomExt, &QPlainTextEdit::textChanged, this, &SettingsPage::changed);
}

void PastePage::load(const Preferences& p)
{
    loadSwitches(kFilters, p);
    loadSwitch(kPasteAll, p);
    {
        const QSignalBlocker quiet(m_ui.textCustomExt);
        m_ui.textCustomExt->setPlainText(p.customExtList);
    }
    if (p.disablePasteAll)
        enableFilters(false);
    // The custom extension list follows "Custom".
    if (!p.disablePasteCustom)
        m_ui.textCustomExt->setEnabled(false);
}

void PastePage::store()
{
    storeSwitches(kFilters);
    storeSwitch(kPasteAll);
    writePref(prefs().customExtList, storedExtensions(m_ui.textCustomExt->toPlainText()));
}

void PastePage::enableFilters(bool enable)
{
    for (const SwitchBox& b : kFilters)
        (m_ui.*b.box)->setEnabled(enable);
    m_ui.textCustomExt->setEnabled(enable);
}

void PastePage::onCheckPasteCustom()
{
    m_ui.textCustomExt->setEnabled(m_ui.checkPasteCustom->isChecked());
}

void PastePage::onCheckPasteAll()
{
    enableFilters(!m_ui.checkPasteAll->isChecked());
}
