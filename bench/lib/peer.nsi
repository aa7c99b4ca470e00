; The peer installers of bench/install: the same files, LZMA per file, 64-bit
; Unicode stub, silent with /S.
;   makensis -DPAYLOAD_DIR=<folder> -DOUT_FILE=<exe> [-DCOPY_ONLY] peer.nsi
; By default the peer does the work of our silent installation besides the
; files: it removes the old "ZMBRAcc" uninstall key, writes a file of the size
; of "uninstall.dat" (64 + 128 bytes), the eight values of the uninstall key,
; the executable-path key and the Run value (32-bit view, as ours), and the
; three start-menu links in a fresh folder and the desktop link (all users).
; With COPY_ONLY it only copies the files.
Unicode true
Target amd64-unicode
SetCompressor /FINAL lzma
Name "Zembra bench peer"
OutFile "${OUT_FILE}"
InstallDir "C:\bench-nsis"
RequestExecutionLevel admin

!define UNINSTALL_ROOT "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_ROOT}\Zembra加速器"
!define WEBSITE "https://www.zembra.net"

Section
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD_DIR}/*"
!ifndef COPY_ONLY
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTALL_ROOT}\ZMBRAcc"
  WriteRegStr HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" "ZMBRAcc" '"$INSTDIR\talvin.exe"'

  FileOpen $0 "$INSTDIR\uninstall.dat" w
  StrCpy $1 0
  write_byte:
    FileWriteByte $0 0
    IntOp $1 $1 + 1
    IntCmp $1 192 0 write_byte
  FileClose $0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zembra加速器"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\talvin.exe"
  WriteRegStr HKLM "SOFTWARE\ZMBRAcc\ZMBRAccOfficial" "path" "$INSTDIR\talvin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Zembra网络"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLUpdateInfo" "${WEBSITE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${WEBSITE}"

  SetShellVarContext all
  RMDir /r "$SMPROGRAMS\Zembra游戏"
  CreateDirectory "$SMPROGRAMS\Zembra游戏"
  CreateShortcut "$SMPROGRAMS\Zembra游戏\Zembra加速器.lnk" "$INSTDIR\talvin.exe" "-e=4"
  CreateShortcut "$SMPROGRAMS\Zembra游戏\网络修复工具.lnk" "$INSTDIR\NetRepair.exe"
  CreateShortcut "$SMPROGRAMS\Zembra游戏\卸载.lnk" "$INSTDIR\Uninstall.exe"
  CreateShortcut "$DESKTOP\Zembra加速器.lnk" "$INSTDIR\talvin.exe" "-e=1"
!endif
SectionEnd
