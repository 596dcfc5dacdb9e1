#include "ui/varuzozsettingsdlg.h"
#include "frame/version.h"
#include "ui_varuzozsettingsdlg.h"

#include "frame/cqtconfigmgr.h"

#include <QPixmap>
#include <QPushButton>

namespace {

const char kAppName[] = "Zaduzevov Ozirudo";

const char kOrgLogo[] = ":/img/Resources/norvale_logo.png";
const char kProductLogo[] = ":/img/Resources/product_logo.png";
const int kProductLogoMaxWidth = 480;
const int kProductLogoMaxHeight = 110;

const char kUsbPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "USB Device");
const char kComPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "COM Device");
const int kUsbPageIndex = 1;
const int kComPageIndex = 2;

} // namespace

VaruZozSettingsDlg::VaruZozSettingsDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::VaruZozSettingsDlg>())
{
    // The form and the button box; Apply starts off, the General page first.
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    applyButton()->setEnabled(false);
    ui->tabWidget->setCurrentIndex(0);
    setupAboutPage();
    setupPages();

    // The USB and COM pages wait for "Show advanced settings".
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabUSB));
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabCOM));

    connect(ui->buttonShowAdvanced, &QPushButton::clicked, this, &VaruZozSettingsDlg::onShowAdvanced);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &VaruZozSettingsDlg::onApplyClicked);

    // Live state of the medium in use.
    if (readPref(prefs().usbTransferEnabled))
        ui->tabUSB->refreshUSBData();
    if (readPref(prefs().comTransferEnabled))
        ui->tabCOM->refreshCOMState();
}

VaruZozSettingsDlg::~VaruZozSettingsDlg() = default;

void VaruZozSettingsDlg::setupAboutPage()
{
    // Name, version and build; the two logos, the product's at most 480x110.
    ui->labelAbout->setText(ui->labelAbout->text().arg(QString::fromLatin1(kAppName), QStringLiteral(ZO_VERSION),
                                                       QStringLiteral(ZO_BUILD)));
    ui->labelOrgLogo->setPixmap(QPixmap(QString::fromLatin1(kOrgLogo)));
    const QPixmap product(QString::fromLatin1(kProductLogo));
    if (product.isNull())
        return;
    ui->labelProductLogo->setPixmap(
        product.width() > kProductLogoMaxWidth || product.height() > kProductLogoMaxHeight
            ? product.scaled(kProductLogoMaxWidth, kProductLogoMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : product);
}

void VaruZozSettingsDlg::setupPages()
{
    m_pages = {ui->tabGeneral, ui->tabUSB, ui->tabCOM, ui->tabCopy, ui->tabPaste};
    {
        // The widgets take the preferences as they are now, under the
        // store's lock.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        for (SettingsPage* page : qAsConst(m_pages))
            page->load(prefs());
    }
    ui->tabUSB->attachWatcher();
    ui->tabCOM->attachComHandler();
    // A device event is also when the engine may have made a new serial
    // handler.
    connect(ui->tabUSB, &SettingsUsbPage::devicesChanged, ui->tabCOM, &SettingsComPage::attachComHandler);
    // One medium at a time: ticking one unticks the other.
    connect(ui->tabUSB, &SettingsUsbPage::mediumTicked, ui->tabCOM, &SettingsComPage::untickMedium);
    connect(ui->tabCOM, &SettingsComPage::mediumTicked, ui->tabUSB, &SettingsUsbPage::untickMedium);
    for (SettingsPage* page : qAsConst(m_pages))
        connect(page, &SettingsPage::changed, this, &VaruZozSettingsDlg::setDirty);
}

QPushButton* VaruZozSettingsDlg::applyButton() const
{
    return ui->buttonBox->button(QDialogButtonBox::Apply);
}

void VaruZozSettingsDlg::applySettings()
{
    for (SettingsPage* page : qAsConst(m_pages))
        page->store();
    emit settingsChanged();
}

void VaruZozSettingsDlg::done(int r)
{
    if (r == QDialog::Accepted && applyButton()->isEnabled())
        applySettings();
    QDialog::done(r);
}

void VaruZozSettingsDlg::setDirty()
{
    applyButton()->setEnabled(true);
}

void VaruZozSettingsDlg::onApplyClicked(QAbstractButton* butt)
{
    if (butt != applyButton())
        return;
    ui->tabCOM->clearLog();
    applySettings();
    applyButton()->setEnabled(false);
}

void VaruZozSettingsDlg::onShowAdvanced()
{
    if (ui->tabWidget->indexOf(ui->tabUSB) >= 0)
        return;
    ui->tabWidget->insertTab(kUsbPageIndex, ui->tabUSB, tr(kUsbPageTitle));
    ui->tabWidget->insertTab(kComPageIndex, ui->tabCOM, tr(kComPageTitle));
}
