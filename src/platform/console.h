#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// A text console for the log: on Linux the terminal the program was started
// from.
class Console {
public:
    virtual ~Console() = default;
    // Opens the console. `alreadyExisted` tells that the process was already
    // writing to this console (its standard output is that terminal).
    // False when there is no console to write to.
    virtual bool create(const QString& title, bool& alreadyExisted) = 0;
    // Text attribute in the Windows console encoding: low nibble foreground,
    // high nibble background, bits blue 1, green 2, red 4, intensity 8.
    virtual void setTextAttribute(int attribute) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual void release() = 0;

    static std::unique_ptr<Console> create();
};

// ANSI escape sequence for a Windows console text attribute (pure).
QByteArray ansiForTextAttribute(int attribute);
