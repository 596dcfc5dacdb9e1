// The log console on Windows: a console window made with AllocConsole for a
// GUI-subsystem program (or the one the process already has), written with
// WriteConsoleW in the text attributes the log asks for. Where no console
// can be made (a system without a console host), the process's standard
// output serves, when it has one: the log then reaches whatever started it.
#include "platform/console.h"

#include <windows.h>

namespace {

class WinConsole : public Console {
public:
    ~WinConsole() override { release(); }

    bool create(const QString& title, bool& alreadyExisted) override
    {
        if (m_out != INVALID_HANDLE_VALUE)
            return false;
        alreadyExisted = false;
        if (!AllocConsole()) {
            if (GetLastError() != ERROR_ACCESS_DENIED)
                return useStandardOutput(alreadyExisted);
            alreadyExisted = true; // the process has a console already
        }
        m_ownsConsole = !alreadyExisted;
        m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (m_out == INVALID_HANDLE_VALUE) {
            if (m_ownsConsole)
                FreeConsole();
            m_ownsConsole = false;
            return useStandardOutput(alreadyExisted);
        }
        m_ownsHandle = true;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(m_out, &info))
            m_initialAttribute = info.wAttributes;
        if (!title.isEmpty())
            SetConsoleTitleW(reinterpret_cast<const wchar_t*>(title.utf16()));
        return true;
    }

    void setTextAttribute(int attribute) override
    {
        if (m_out != INVALID_HANDLE_VALUE)
            SetConsoleTextAttribute(m_out, WORD(attribute & 0xFF));
    }

    void write(const QByteArray& bytes) override
    {
        if (m_out == INVALID_HANDLE_VALUE || bytes.isEmpty())
            return;
        const QString text = QString::fromUtf8(bytes);
        DWORD written = 0;
        if (!WriteConsoleW(m_out, text.utf16(), DWORD(text.size()), &written, nullptr)) {
            // Output redirected away from a console: the bytes as they are.
            WriteFile(m_out, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
        }
    }

    void release() override
    {
        if (m_out == INVALID_HANDLE_VALUE)
            return;
        SetConsoleTextAttribute(m_out, m_initialAttribute);
        if (m_ownsHandle)
            CloseHandle(m_out);
        m_out = INVALID_HANDLE_VALUE;
        if (m_ownsConsole)
            FreeConsole();
        m_ownsConsole = m_ownsHandle = false;
    }

private:
    bool useStandardOutput(bool& alreadyExisted)
    {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out == nullptr || out == INVALID_HANDLE_VALUE)
            return false;
        m_out = out;
        alreadyExisted = true;
        return true;
    }

    HANDLE m_out = INVALID_HANDLE_VALUE;
    bool m_ownsConsole = false;
    bool m_ownsHandle = false;
    WORD m_initialAttribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

} // namespace

std::unique_ptr<Console> Console::create()
{
    return std::make_unique<WinConsole>();
}
