// The log console on Windows: a console window made with AllocConsole for a
// GUI-subsystem program (or the one the process already has), written with
// WriteConsoleW in the text attributes the log asks for.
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
                return false;
            alreadyExisted = true; // the process has a console already
        }
        m_owned = !alreadyExisted;
        m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (m_out == INVALID_HANDLE_VALUE) {
            if (m_owned)
                FreeConsole();
            return false;
        }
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
        CloseHandle(m_out);
        m_out = INVALID_HANDLE_VALUE;
        if (m_owned)
            FreeConsole();
    }

private:
    HANDLE m_out = INVALID_HANDLE_VALUE;
    bool m_owned = false;
    WORD m_initialAttribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

} // namespace

std::unique_ptr<Console> Console::create()
{
    return std::make_unique<WinConsole>();
}
