/*
 * Turns the medium's state into a tray icon, a tooltip and a frame animation. The state's icon
 * name and text are recorded even before create() makes the icon, so the other methods test for a
 * null icon or timer. Statuses go through a table, while pasting and writing set their own look.
 * The tooltip is composed from three stored parts, the state's text, the progress and the policy
 * line, and is rebuilt whenever one of them is set.
 */
#include "ui/trayindicator.h"

#include <QTimer>

namespace {
// The frames are numbered 0 to 11; at 100 ms each, one pass takes 1.2 seconds.
const int kFrameCount = 12;
const int kFrameIntervalMs = 100;

const char kIconNoDevice[] = ":/img/Resources/clib_nodevice.png";
const char kIconUsb[] = ":/img/Resources/clib_usb.png";
const char kIconUsbData[] = ":/img/Resources/clib_usb_data.png";
const char kIconUsbDump[] = ":/img/Resources/clib_usb_dump.png";
const char kIconCom[] = ":/img/Resources/clib_com.png";
const char kIconComData[] = ":/img/Resources/clib_com_data.png";
const char kIconComDump[] = ":/img/Resources/clib_com_dump.png";
const char kWriteFrame[] = ":/img/Resources/write_%1.png";

const char kTipNoMedia[] = "No media detected";
const char kTipUsbPresent[] = "Copy/Paste USB device presents";
const char kTipComPresent[] = "Copy/Paste COM device presents";
const char kTipUsbNewData[] = "Vudived Ezarovaza has new data (USB Media)";
const char kTipComNewData[] = "Vudived Ezarovaza has new data (COM Media)";
const char kTipUsbWritten[] = "Vudived Ezarovaza has copied data (USB Media)";
const char kTipWriting[] = "Vudived Ezarovaza is writing data...";

// What the tray shows for each media status, indexed by the status; a null
// tooltip keeps the one shown.
struct StatusLook {
    const char* icon;
    const char* toolTip;
};
const StatusLook kStatusLooks[] = {
    {kIconNoDevice, kTipNoMedia},   // MEDIA_NONE
    {kIconUsb, kTipUsbPresent},     // MEDIA_USB_PRESENT
    {kIconCom, kTipComPresent},     // MEDIA_COM_PRESENT
    {kIconUsb, nullptr},            // MEDIA_USB_NEW_DATA: the data icon comes when it is pasted
    {kIconCom, nullptr},            // MEDIA_COM_NEW_DATA
    {kIconUsbDump, kTipUsbWritten}, // MEDIA_USB_WRITTEN
    {kIconComDump, nullptr},        // MEDIA_COM_WRITTEN
};
// Catches a missing or extra row, but not rows in the wrong order: they must follow the values of
// MEDIA_STATUS, because showMediaStatus() uses the status as the index.
static_assert(sizeof(kStatusLooks) / sizeof(kStatusLooks[0]) == VirtualClipboardFile::MEDIA_COM_WRITTEN + 1,
              "one look per status the tray shows");

QString s(const char* text)
{
    return QString::fromLatin1(text);
}
} // namespace

TrayIndicator::TrayIndicator(QObject* parent) : QObject(parent) {}

void TrayIndicator::create(QMenu* menu)
{
    if (!trayIcon) {
        // Must come before setStateIcon() below, which looks the icon up by name and would get an
        // empty one from an unfilled table.
        loadImages();
        trayIcon = new QSystemTrayIcon(this);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &TrayIndicator::activated);
        connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &TrayIndicator::messageClicked);
        animationTimer = new QTimer(this);
        animationTimer->setInterval(kFrameIntervalMs);
        connect(animationTimer, &QTimer::timeout, this, &TrayIndicator::onAnimationStep);
    }
    setStateIcon(kIconNoDevice);
    trayIcon->setContextMenu(menu);
    trayIcon->setVisible(true);
    animating = false;
}

void TrayIndicator::loadImages()
{
    for (const char* name : {kIconNoDevice, kIconUsb, kIconUsbData, kIconUsbDump, kIconCom, kIconComData, kIconComDump})
        icons.insert(s(name), QIcon(s(name)));
    for (int i = 0; i < kFrameCount; ++i)
        writeFrames.append(QIcon(s(kWriteFrame).arg(i)));
}

bool TrayIndicator::showMediaStatus(VirtualClipboardFile::MEDIA_STATUS status)
{
    // Checked before anything is touched, so a refused status leaves a running animation and the
    // tooltip as they were. The bound also keeps the index inside kStatusLooks.
    const int index = static_cast<int>(status);
    if (index < 0 || index > VirtualClipboardFile::MEDIA_COM_WRITTEN)
        return false;
    stopAnimation();
    // For example, MEDIA_USB_NEW_DATA after MEDIA_USB_PRESENT shows the same icon and keeps the
    // "presents" text, since its row has a null tooltip.
    setStateIcon(kStatusLooks[index].icon);
    if (kStatusLooks[index].toolTip)
        shownToolTip = s(kStatusLooks[index].toolTip);
    setToolTip(shownToolTip);
    return true;
}

void TrayIndicator::showPasted(bool fromDrive)
{
    stopAnimation();
    setStateIcon(fromDrive ? kIconUsbData : kIconComData);
    setToolTip(s(fromDrive ? kTipUsbNewData : kTipComNewData));
}

// Starts again from frame 0, and the first frame appears when the timer first fires, 100 ms later.
// shownIconName is not touched: the frames go straight to the tray icon, so stateIconName() still
// gives the last state. Before create() there is no timer; isAnimating() is then true while
// animationRunning() is false.
void TrayIndicator::showWriting()
{
    setToolTip(s(kTipWriting));
    frameIndex = 0;
    animating = true;
    if (animationTimer)
        animationTimer->start();
}

// Does not put the state's icon back: the last frame stays until setStateIcon() is called, as
// showMediaStatus() and showPasted() do right after this.
void TrayIndicator::stopAnimation()
{
    if (animationTimer)
        animationTimer->stop();
    frameIndex = 0;
    animating = false;
}

bool TrayIndicator::animationRunning() const
{
    return animating && animationTimer && animationTimer->isActive();
}

void TrayIndicator::onAnimationStep()
{
    // A tick while no animation is on must not draw a frame over the state's icon.
    if (!animating)
        return;
    const int count = writeFrames.size();
    if (frameIndex >= 0 && frameIndex < count && trayIcon)
        trayIcon->setIcon(writeFrames.at(frameIndex));
    // Wraps after the last frame: with 12 frames, 11 is followed by 0. With an empty list the
    // index stays 0.
    frameIndex = (frameIndex >= count - 1) ? 0 : frameIndex + 1;
}

void TrayIndicator::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                int timeoutMs)
{
    if (trayIcon)
        trayIcon->showMessage(title, text, icon, timeoutMs);
}

void TrayIndicator::setStateIcon(const char* name)
{
    // Recorded before the test for the icon, so stateIconName() is right even while there is no
    // tray icon.
    shownIconName = s(name);
    if (!trayIcon)
        return;
    trayIcon->setIcon(icons.value(shownIconName));
    trayIcon->setVisible(true);
}

void TrayIndicator::showProgress(const QString& text)
{
    m_progressText = text;
    // Passes the state's own text back in, which leaves it unchanged and makes the icon take the
    // newly composed tooltip.
    setToolTip(shownToolTip);
}

// Takes the state's text alone. Passing the result of toolTip() would store the progress or policy
// line as part of the state and show it twice.
void TrayIndicator::setToolTip(const QString& text)
{
    shownToolTip = text;
    if (trayIcon)
        trayIcon->setToolTip(toolTip());
}

void TrayIndicator::setPolicyLine(const QString& line)
{
    m_policyLine = line;
    setToolTip(shownToolTip);
}

QString TrayIndicator::toolTip() const
{
    // The progress while there is one, else the state's text; the policy
    // line under either.
    const QString& first = m_progressText.isEmpty() ? shownToolTip : m_progressText;
    if (m_policyLine.isEmpty())
        return first;
    // With the state "No media detected" and the policy line "P" the result is those two lines;
    // during a progress text of "40%" it is "40%" over "P". Without a first line the policy line
    // stands alone, with no empty line above it.
    return first.isEmpty() ? m_policyLine : first + QLatin1Char('\n') + m_policyLine;
}
