#pragma once
#include <QDialog>
#include <QList>
#include <memory>

class QAbstractButton;
class QPushButton;
class SettingsPage;

namespace Ui {
class VaruZozSettingsDlg;
}

// The settings dialog: shows the preferences as widgets and stores them when
// the user applies or confirms, then emits settingsChanged(). Each page has
// its own form and fills and stores its own widgets (settings*page.h); the
// dialog's form places them in its tab widget, and the dialog holds them
// together: Apply, OK and Cancel, the two media as exclusive choices, and
// the About page. The USB and COM pages are taken out of the tab widget
// until the user asks for the advanced settings.
class VaruZozSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit VaruZozSettingsDlg(QWidget* parent = nullptr);
    ~VaruZozSettingsDlg() override;

    // OK stores pending changes; Cancel and the close button drop them.
    void done(int r) override;

signals:
    void settingsChanged();

private slots:
    void onApplyClicked(QAbstractButton* butt);
    void onShowAdvanced();
    void setDirty();

private:
    void setupAboutPage();
    void setupPages();
    void applySettings();
    QPushButton* applyButton() const;

    std::unique_ptr<Ui::VaruZozSettingsDlg> m_ui;
    QList<SettingsPage*> m_pages;
};
