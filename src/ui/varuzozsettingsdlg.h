#pragma once
#include <QDialog>

// The settings dialog.
class VaruZozSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit VaruZozSettingsDlg(QWidget* parent = nullptr);

signals:
    void settingsChanged();
};
