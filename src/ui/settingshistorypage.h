#pragma once
#include <QWidget>
#include <memory>

struct TransferEntry;

namespace Ui {
class SettingsHistoryPage;
}

// The History page: what crossed, newest first, from the transfer record
// and its older file, with a filter by direction and a button that opens
// the record's folder. It has no preferences; it reads the record again
// each time it is shown and when the filter changes.
class SettingsHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsHistoryPage(QWidget* parent = nullptr);
    ~SettingsHistoryPage() override;

    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onOpenFolder();

private:
    void showEntry(int row, const TransferEntry& entry);

    std::unique_ptr<Ui::SettingsHistoryPage> m_ui;
};
