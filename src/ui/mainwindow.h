#pragma once
#include <QMainWindow>

// The hidden main window. It never shows itself; it starts the tray and the
// engine once the event loop runs.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    void init();
};
