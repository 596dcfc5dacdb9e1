#include "ui/settingscopypage.h"
#include "ui_settingscopypage.h"

#include "frame/cqtconfigmgr.h"

#include <QIntValidator>

namespace {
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
} // namespace

SettingsCopyPage::SettingsCopyPage(QWidget* parent)
    : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsCopyPage>())
{
    m_ui->setupUi(this);
    m_ui->editMaxSize->setValidator(new FileSizeValidator(kMaxFileSizeMin, kMaxFileSizeMax, this));
    changedBy({m_ui->editMaxSize});
}

SettingsCopyPage::~SettingsCopyPage() = default;

void SettingsCopyPage::load(const Preferences& p)
{
    m_ui->editMaxSize->setText(QString::number(p.maxFileSizeToCopy));
}

void SettingsCopyPage::store()
{
    // An empty box stores 0.
    bool ok = false;
    const int size = m_ui->editMaxSize->text().toInt(&ok, 10);
    writePref(prefs().maxFileSizeToCopy, ok ? size : 0);
}
