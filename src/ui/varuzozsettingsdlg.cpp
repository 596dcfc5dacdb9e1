#include "ui/varuzozsettingsdlg.h"
#include "frame/version.h"
#include "ui_varuzozsettingsdlg.h"

#include "frame/cqtconfigmgr.h"
#include "ui/settingscompage.h"
#include "ui/settingsfilterpages.h"
#include "ui/settingsgeneralpage.h"
#include "ui/settingsusbpage.h"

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
    createPages();

    // The USB and COM pages wait for "Show advanced settings".
    m_usbTab = ui->tabWidget->widget(kUsbPageIndex);
    m_comTab = ui->tabWidget->widget(kComPageIndex);
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(m_usbTab));
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(m_comTab));

    connect(ui->groupBoxUSB, &QGroupBox::clicked, this, &VaruZozSettingsDlg::onUSBGroupClicked);
    connect(ui->groupBoxCOM, &QGroupBox::clicked, this, &VaruZozSettingsDlg::onCOMGroupClicked);
    connect(ui->buttonShowAdvanced, &QPushButton::clicked, this, &VaruZozSettingsDlg::onShowAdvanced);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &VaruZozSettingsDlg::onApplyClicked);

    // Live state of the medium in use.
    if (readPref(prefs().usbTransferEnabled))
        m_usbDevicePage->refreshUSBData();
    if (readPref(prefs().comTransferEnabled))
        m_comDevicePage->refreshCOMState();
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

void VaruZozSettingsDlg::createPages()
{
    m_usbDevicePage = new UsbDevicePage(*ui, this);
    m_comDevicePage = new ComDevicePage(*ui, this);
    m_pages = {new GeneralPage(*ui, this), m_usbDevicePage, m_comDevicePage, new CopyPage(*ui, this),
               new PastePage(*ui, this)};
    {
        // The widgets take the preferences as they are now, under the
        // store's lock.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        for (SettingsPage* page : qAsConst(m_pages))
            page->load(prefs());
    }
    m_usbDevicePage->attachWatcher();
    m_comDevicePage->attachComHandler();
    // A device event is also when the engine may have made a new serial
    // handler.
    connect(m_usbDevicePage, &UsbDevicePage::devicesChanged, m_comDevicePage, &ComDevicePage::attachComHandler);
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
    m_comDevicePage->clearLog();
    applySettings();
    applyButton()->setEnabled(false);
}

// One medium at a time: ticking one unticks the other.
void VaruZozSettingsDlg::onUSBGroupClicked(bool bChecked)
{
    if (bChecked)
        ui->groupBoxCOM->setChecked(false);
}

void VaruZozSettingsDlg::onCOMGroupClicked(bool bChecked)
{
    if (bChecked)
        ui->groupBoxUSB->setChecked(false);
}

void VaruZozSettingsDlg::onShowAdvanced()
{
    if (ui->tabWidget->indexOf(m_usbTab) >= 0)
        return;
    ui->tabWidget->insertTab(kUsbPageIndex, m_usbTab, tr(kUsbPageTitle));
    ui->tabWidget->insertTab(kComPageIndex, m_comTab, tr(kComPageTitle));
}
