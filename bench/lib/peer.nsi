; The peer installer of bench/install: the same files, LZMA per file (not
; solid, as our payload is packed), 64-bit Unicode stub, silent with /S.
;   makensis -DPAYLOAD_DIR=<folder> -DOUT_FILE=<exe> peer.nsi
Unicode true
Target amd64-unicode
SetCompressor /FINAL lzma
Name "Zembra bench peer"
OutFile "${OUT_FILE}"
InstallDir "C:\bench-nsis"
RequestExecutionLevel admin

Section
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD_DIR}/*"
SectionEnd
