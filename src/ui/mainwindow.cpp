#include "ui/mainwindow.h"

#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    QTimer::singleShot(1000, this, &MainWindow::init);
}

MainWindow::~MainWindow() = default;

void MainWindow::init()
{
}
