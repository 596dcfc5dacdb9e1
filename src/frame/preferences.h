#pragma once
#include "frame/preference.h"
#include "frame/version.h"

// Every setting of the program, each declared once with its key, type,
// default and persistence (the order is the store's table order; settings
// added to the original table go at its end). All access, from any thread,
// is made under CQTConfigMgr::mutex():
//   QMutexLocker lock(CQTConfigMgr::instance().mutex());
// or through readPref()/writePref() in cqtconfigmgr.h.
struct Preferences {
    Preferences() = default;
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Every preference below, in declaration order.
    std::vector<PreferenceBase*> all;

    template <class T>
    using P = Preference<T>;
    static constexpr Persistence Volatile = Persistence::Volatile;
    static constexpr Persistence Stored = Persistence::Stored;

    P<QString> appName{all, "general.app.name", QStringLiteral("Zaduzevov Ozirudo"), Volatile};
    P<QString> appVersion{all, "general.app.version", QStringLiteral(ZO_VERSION), Volatile};
    P<QString> appBuild{all, "general.app.build", QStringLiteral(ZO_BUILD), Volatile};
    P<bool> logConsole{all, "general.app.logconsole", false, Volatile};
    P<bool> logFile{all, "general.app.logfile", false, Volatile};
    P<bool> debugDump{all, "general.app.debug_dump", false, Volatile};
    P<QString> tstampFormat{all, "general.app.tstamp_format", QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"), Volatile};
    P<int> langIndex{all, "general.app.lang_index", 0, Stored};
    P<bool> showMsgStart{all, "general.app.showmsg_start", true, Stored};
    P<bool> showMsgWriteStart{all, "general.app.showmsg_write_start", true, Stored};
    P<bool> showMsgWriteFinish{all, "general.app.showmsg_write_finish", true, Stored};
    P<bool> showMsgNewData{all, "general.app.showmsg_newdata", true, Stored};
    P<bool> showMsgDataCopied{all, "general.app.showmsg_data_copied", true, Stored};
    P<bool> showMsgNoMedia{all, "general.app.showmsg_no_media", true, Stored};
    P<bool> showMsgNoRoom{all, "general.app.showmsg_no_room", true, Stored};
    P<bool> showMsgComError{all, "general.app.showmsg_comerror", true, Stored};
    P<bool> disableDeviceSound{all, "general.app.disable_device_sound", false, Stored};
    P<QString> deviceVID{all, "general.app.device_VID", QStringLiteral("3538"), Stored};
    P<QString> devicePID{all, "general.app.device_PID", QStringLiteral("0042"), Stored};
    P<bool> usbSelectedByList{all, "general.app.usb_selected_by_list", false, Stored};
    P<QString> comVID{all, "general.app.com_VID", QStringLiteral("0624"), Stored};
    P<QString> comPID{all, "general.app.com_PID", QStringLiteral("A400"), Stored};
    P<int> comForcedPort{all, "general.app.com_forced_port", 0, Stored};
    P<QString> hubVID{all, "general.app.hub_VID", QStringLiteral("04B4"), Stored};
    P<QString> hubPID{all, "general.app.hub_PID", QStringLiteral("6506"), Stored};
    P<QString> lastUsbDataGuid{all, "general.last_usbdata_guid", QStringLiteral("0000"), Stored};
    P<QString> lastComDataGuid{all, "general.app.last_comdata_guid", QStringLiteral("0000"), Stored};
    P<int> maxFileSizeToCopy{all, "general.app.max_file_size_tocopy", 5, Stored}; // megabytes
    P<bool> usbTransferEnabled{all, "general.app.usb_transfer_enabled", false, Stored};
    P<bool> comTransferEnabled{all, "general.app.com_transfer_enabled", true, Stored};
    P<bool> disablePasteBin{all, "general.app.disable_paste_bin", false, Stored};
    P<bool> disablePasteMedia{all, "general.app.disable_paste_media", false, Stored};
    P<bool> disablePasteImages{all, "general.app.disable_paste_images", false, Stored};
    P<bool> disablePasteText{all, "general.app.disable_paste_text", false, Stored};
    P<bool> disablePasteArchives{all, "general.app.disable_paste_archives", false, Stored};
    P<bool> disablePasteCustom{all, "general.app.disable_paste_custom", false, Stored};
    P<bool> disablePasteAll{all, "general.app.disable_paste_all", false, Stored};
    P<QString> customExtList{all, "general.app.custom_ext_list", QString(), Stored};
    // 0 both ways, 1 send only, 2 receive only, 3 off (a machine-wide value wins).
    P<int> transferDirection{all, "general.app.transfer_direction", 0, Stored};
    // Size at which the transfer record is rotated, in megabytes.
    P<int> transferRecordMaxMb{all, "general.app.transfer_record_max_mb", 10, Stored};
    // Pasted files are copied to this computer, checked, and the clipboard
    // names the copy (a machine-wide value can require it).
    P<bool> pasteVerifiedCopy{all, "general.app.paste_verified_copy", false, Stored};
    // Ask the disk service to mount the drive's volume when nobody else did.
    P<bool> usbAutomount{all, "general.app.usb_automount", true, Stored};
};
