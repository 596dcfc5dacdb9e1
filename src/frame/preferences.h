#pragma once
#include <QString>

// Every setting of the program as one variable. The store knows each by its
// address; all access, from any thread, is made under CQTConfigMgr::mutex():
//   QMutexLocker lock(CQTConfigMgr::instance().mutex());
// or through readPref()/writePref() in cqtconfigmgr.h.
struct Preferences {
    QString appName;            // general.app.name
    QString appVersion;         // general.app.version
    QString appBuild;           // general.app.build
    int logConsole = 0;         // general.app.logconsole
    int logFile = 0;            // general.app.logfile
    int debugDump = 0;          // general.app.debug_dump
    QString tstampFormat;       // general.app.tstamp_format
    int langIndex = 0;          // general.app.lang_index
    int showMsgStart = 0;       // general.app.showmsg_start
    int showMsgWriteStart = 0;  // general.app.showmsg_write_start
    int showMsgWriteFinish = 0; // general.app.showmsg_write_finish
    int showMsgNewData = 0;     // general.app.showmsg_newdata
    int showMsgDataCopied = 0;  // general.app.showmsg_data_copied
    int showMsgNoMedia = 0;     // general.app.showmsg_no_media
    int showMsgNoRoom = 0;      // general.app.showmsg_no_room
    int showMsgComError = 0;    // general.app.showmsg_comerror
    int disableDeviceSound = 0; // general.app.disable_device_sound
    QString deviceVID;          // general.app.device_VID
    QString devicePID;          // general.app.device_PID
    int usbSelectedByList = 0;  // general.app.usb_selected_by_list
    QString comVID;             // general.app.com_VID
    QString comPID;             // general.app.com_PID
    int comForcedPort = 0;      // general.app.com_forced_port
    QString hubVID;             // general.app.hub_VID
    QString hubPID;             // general.app.hub_PID
    QString lastUsbDataGuid;    // general.last_usbdata_guid
    QString lastComDataGuid;    // general.app.last_comdata_guid
    int maxFileSizeToCopy = 0;  // general.app.max_file_size_tocopy (megabytes)
    int usbTransferEnabled = 0; // general.app.usb_transfer_enabled
    int comTransferEnabled = 0; // general.app.com_transfer_enabled
    int disablePasteBin = 0;      // general.app.disable_paste_bin
    int disablePasteMedia = 0;    // general.app.disable_paste_media
    int disablePasteImages = 0;   // general.app.disable_paste_images
    int disablePasteText = 0;     // general.app.disable_paste_text
    int disablePasteArchives = 0; // general.app.disable_paste_archives
    int disablePasteCustom = 0;   // general.app.disable_paste_custom
    int disablePasteAll = 0;      // general.app.disable_paste_all
    QString customExtList;        // general.app.custom_ext_list
};
