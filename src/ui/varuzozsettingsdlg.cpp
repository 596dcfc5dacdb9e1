#include "ui/varuzozsettingsdlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

VaruZozSettingsDlg::VaruZozSettingsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Zaduzevov Ozirudo Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Zaduzevov Ozirudo"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
