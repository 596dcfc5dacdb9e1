/*
 * Binds the settings pages into one dialog with a shared Apply state. The pages are loaded
 * together when the dialog is built, and a change on one of them enables Apply. Apply, or OK while
 * Apply is enabled, stores all pages and then emits settingsChanged(). The enabled state of the
 * Apply button is itself the record of unsaved changes. The USB and COM pages are loaded, stored
 * and connected even while their tabs are taken out.
 */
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

// Only marked for translation here; tr() translates the titles when the tabs are inserted.
const char kUsbPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "USB Device");
const char kComPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "COM Device");
// Places behind the General page at 0. The USB tab has to be inserted first for the COM index to
// be right.
const int kUsbPageIndex = 1;
const int kComPageIndex = 2;

} // namespace

VaruZozSettingsDlg::VaruZozSettingsDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::VaruZozSettingsDlg>())
{
    // The form and the button box; Apply starts off, the General page first.
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    applyButton()->setEnabled(false);
    m_ui->tabWidget->setCurrentIndex(0);
    setupAboutPage();
    setupPages();

    // The USB and COM pages wait for "Show advanced settings".
    m_ui->tabWidget->removeTab(m_ui->tabWidget->indexOf(m_ui->tabUSB));
    // removeTab() does not delete the page, so both pages stay usable through m_ui and m_pages,
    // and store() still writes their preferences.
    m_ui->tabWidget->removeTab(m_ui->tabWidget->indexOf(m_ui->tabCOM));

    connect(m_ui->buttonShowAdvanced, &QPushButton::clicked, this, &VaruZozSettingsDlg::onShowAdvanced);
    // This signal comes for every button in the box, so the slot picks out Apply. OK and Cancel
    // take effect through accepted and rejected above.
    connect(m_ui->buttonBox, &QDialogButtonBox::clicked, this, &VaruZozSettingsDlg::onApplyClicked);

    // Live state of the medium in use.
    if (readPref(prefs().usbTransferEnabled))
        m_ui->tabUSB->refreshUSBData();
    if (readPref(prefs().comTransferEnabled))
        m_ui->tabCOM->refreshCOMState();
}

VaruZozSettingsDlg::~VaruZozSettingsDlg() = default;

void VaruZozSettingsDlg::setupAboutPage()
{
    // Name, version and build; the two logos, the product's at most 480x110.
    m_ui->labelAbout->setText(m_ui->labelAbout->text().arg(QString::fromLatin1(kAppName), QStringLiteral(ZO_VERSION),
                                                           QStringLiteral(ZO_BUILD)));
    m_ui->labelOrgLogo->setPixmap(QPixmap(QString::fromLatin1(kOrgLogo)));
    const QPixmap product(QString::fromLatin1(kProductLogo));
    // Without a product image the label keeps what the form gave it.
    if (product.isNull())
        return;
    // Only shrinks, and keeps the proportions: an image of 960x110 becomes 480x55, while one of
    // 300x80 is shown as it is.
    m_ui->labelProductLogo->setPixmap(
        product.width() > kProductLogoMaxWidth || product.height() > kProductLogoMaxHeight
            ? product.scaled(kProductLogoMaxWidth, kProductLogoMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : product);
}

void VaruZozSettingsDlg::setupPages()
{
    // Loading, storing and the link to Apply all run over this list, so a page left out of it
    // would be neither filled nor saved.
    m_pages = {m_ui->tabGeneral, m_ui->tabUSB, m_ui->tabCOM, m_ui->tabCopy, m_ui->tabPaste};
    {
        // The widgets take the preferences as they are now, under the
        // store's lock.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        for (SettingsPage* page : qAsConst(m_pages))
            page->load(prefs());
    }
    // Attached whether or not the medium is in use, so device events reach the page; the first
    // refresh is left to the constructor.
    m_ui->tabUSB->attachWatcher();
    m_ui->tabCOM->attachComHandler();
    // A device event is also when the engine may have made a new serial
    // handler.
    connect(m_ui->tabUSB, &SettingsUsbPage::devicesChanged, m_ui->tabCOM, &SettingsComPage::attachComHandler);
    // One medium at a time: ticking one unticks the other.
    connect(m_ui->tabUSB, &SettingsUsbPage::mediumTicked, m_ui->tabCOM, &SettingsComPage::untickMedium);
    connect(m_ui->tabCOM, &SettingsComPage::mediumTicked, m_ui->tabUSB, &SettingsUsbPage::untickMedium);
    for (SettingsPage* page : qAsConst(m_pages))
        connect(page, &SettingsPage::changed, this, &VaruZozSettingsDlg::setDirty);
}

QPushButton* VaruZozSettingsDlg::applyButton() const
{
    return m_ui->buttonBox->button(QDialogButtonBox::Apply);
}

// Emits the signal once, after the last page is stored, so that listeners do not act on a
// half-written set of preferences.
void VaruZozSettingsDlg::applySettings()
{
    for (SettingsPage* page : qAsConst(m_pages))
        page->store();
    emit settingsChanged();
}

// accept(), reject() and closing the dialog all end here, which makes it the one place to store
// for OK. If Apply was pressed and nothing changed since, the button is off and OK stores nothing
// again. Storing comes before QDialog::done(), so the preferences are up to date when the dialog
// reports its result.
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
    m_ui->tabCOM->clearLog();
    applySettings();
    // Turned off after storing, so a later OK does not store the same values again until another
    // edit calls setDirty().
    applyButton()->setEnabled(false);
}

void VaruZozSettingsDlg::onShowAdvanced()
{
    // indexOf() gives -1 while the tab is out. Once the tabs are in, further clicks do nothing.
    if (m_ui->tabWidget->indexOf(m_ui->tabUSB) >= 0)
        return;
    m_ui->tabWidget->insertTab(kUsbPageIndex, m_ui->tabUSB, tr(kUsbPageTitle));
    m_ui->tabWidget->insertTab(kComPageIndex, m_ui->tabCOM, tr(kComPageTitle));
}
