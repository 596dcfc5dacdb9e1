; The Windows installer: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Zaduzevov Ozirudo, a Start menu entry, an optional
; start at login (HKCU Run), and an uninstaller registered in the user's
; "Apps" list that removes the program and leaves the user's settings, log
; and transfer record.
;   makensis -DVERSION=1.0.0.29 -DSTAGE=<staged folder> -DFILES=<files.nsh>
;            -DICON=<program.ico> -DOUTFILE=<setup.exe> installer.nsi
; (tools/windows/build.sh)
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit
; subsystem is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Zaduzevov Ozirudo"
!define PUBLISHER "Norvale"
!define EXE "zaduzevov-ozirudo.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zaduzevov Ozirudo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Norvale"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running instance holds its files open: it is asked to end through its
; hidden trigger window (as the tray's Quit does: settings and log complete)
; and given up to 10 s before files are replaced or removed.
!define TRIGGER_WINDOW "KVLVARUZOZ_TRIGGER_WND"
!macro CloseRunningInstance un
Function ${un}CloseRunningInstance
    StrCpy $1 0
    FindWindow $0 "" "${TRIGGER_WINDOW}"
    IntCmp $0 0 done
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    loop:
        Sleep 250
        FindWindow $0 "" "${TRIGGER_WINDOW}"
        IntCmp $0 0 done
        IntOp $1 $1 + 1
        IntCmp $1 40 done loop done
    done:
FunctionEnd
!macroend
!insertmacro CloseRunningInstance ""
!insertmacro CloseRunningInstance "un."

Function .onInit
    SetShellVarContext current
    Call CloseRunningInstance
FunctionEnd

Function un.onInit
    SetShellVarContext current
    Call un.CloseRunningInstance
FunctionEnd

Section "${PRODUCT}" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The clipboard is shared only while the program runs: starting it at login
; is offered, and chosen unless the user clears it.
Section "Start at login" SecAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE}"'
SectionEnd

Section "Uninstall"
    ; The program's files stay in use until its process has ended, a moment
    ; after its window: the program file is retried for up to 10 s first.
    StrCpy $2 0
    retry:
        ClearErrors
        Delete "$INSTDIR\${EXE}"
        IfErrors 0 deleted
        IntOp $2 $2 + 1
        Sleep 250
        IntCmp $2 40 deleted retry deleted
    deleted:
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
