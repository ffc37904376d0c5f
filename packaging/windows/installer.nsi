; The installer of the Windows programs, made by scripts/windows: makensis -DVERSION=…
; -DFILES=folder-of-the-file-lists -DOUTFILE=…. Chinese throughout; for this user only, so no
; administrator rights are asked for: the programs go to %LOCALAPPDATA%\Programs\qx39m06, the
; shortcuts to this user's Start menu, the uninstaller's entry to HKCU. The uninstaller takes
; away exactly the files the installer put there (the same list), then the empty folders.
; A 64-bit installer, as the programs are (and so it runs where they run, wine64 included).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!define PRODUCT "QX39M06"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qx39m06"

Name "${PRODUCT} 湿度控制器调试工具 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\qx39m06"
InstallDirRegKey HKCU "Software\qx39m06-install" "InstallDir"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\qx39m06-start-sim.exe"
!define MUI_FINISHPAGE_RUN_TEXT "在模拟器上启动 QX39M06"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\help.html"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "打开帮助"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "install"
  SetShellVarContext current
  !include "${FILES}\install-files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\QX39M06"
  CreateShortCut "$SMPROGRAMS\QX39M06\QX39M06.lnk" "$INSTDIR\qx39m06.exe"
  CreateShortCut "$SMPROGRAMS\QX39M06\QX39M06（模拟器）.lnk" "$INSTDIR\qx39m06-start-sim.exe"
  CreateShortCut "$SMPROGRAMS\QX39M06\帮助.lnk" "$INSTDIR\help.html"
  CreateShortCut "$SMPROGRAMS\QX39M06\卸载 QX39M06.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "Software\qx39m06-install" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} 湿度控制器调试工具"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\QX39M06\QX39M06.lnk"
  Delete "$SMPROGRAMS\QX39M06\QX39M06（模拟器）.lnk"
  Delete "$SMPROGRAMS\QX39M06\帮助.lnk"
  Delete "$SMPROGRAMS\QX39M06\卸载 QX39M06.lnk"
  RMDir "$SMPROGRAMS\QX39M06"
  !include "${FILES}\uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\qx39m06-install"
SectionEnd
