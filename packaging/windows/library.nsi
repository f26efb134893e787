; The Windows installer of 图书管理系统.  tools/make-windows-package builds it:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSTAGE=DIR -DPROGRAMS=DIR.nsh
;            -DOUTFILE=library-1.0.0-setup.exe library.nsi
;
; STAGE holds the programs and 使用说明.txt; PROGRAMS defines the macros
; LIBRARY_INSTALL_PROGRAMS and LIBRARY_REMOVE_PROGRAMS, which install and
; remove exactly the programs of the build.
;
; Run by a user, it installs into that user's own programs folder without
; asking for administrator rights; run as administrator, into Program Files.
; Either way the shortcuts and the data folder are the installing user's: the
; programs keep their data in the working directory, and every entry starts
; them in the data folder.  The uninstaller removes the programs and leaves
; the data folder and its files alone.  /S installs or uninstalls silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include LogicLib.nsh
!include MUI2.nsh
!include "${PROGRAMS}"

!define PRODUCT "图书管理系统"
; The programs' folder has a plain ASCII name: a shortcut also records its
; target in the ANSI code page, and a reader of shortcuts that goes by that
; copy (Wine does, when its code page is not 936) finds no program behind a
; Chinese folder name.
!define PROGRAM_FOLDER "library"
!define DATA_FOLDER "图书管理系统数据"
!define PASSWORD_ENTRY "设置管理员密码"
!define GUIDE "使用说明"
!define IMPORT_READERS "导入读者名单"
!define IMPORT_BOOKS "导入图书清单"
; Where the installer notes the data folder, for the uninstaller and for
; anyone who looks for it.
!define SETTINGS_KEY "Software\library"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\library"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" ""

Var DataFolder

!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE}.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; An administrator's token only when the installer runs elevated.
!macro IS_ADMIN result
  UserInfo::GetAccountType
  Pop ${result}
!macroend

Function .onInit
  SetShellVarContext current
  ; /D=FOLDER on the command line has set $INSTDIR already.
  ${If} $INSTDIR == ""
    !insertmacro IS_ADMIN $0
    ${If} $0 == "Admin"
      StrCpy $INSTDIR "$PROGRAMFILES64\${PROGRAM_FOLDER}"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PROGRAM_FOLDER}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  !insertmacro LIBRARY_INSTALL_PROGRAMS
  File "${STAGE}/${GUIDE}.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  StrCpy $DataFolder "$DOCUMENTS\${DATA_FOLDER}"
  CreateDirectory "$DataFolder"
  WriteRegStr HKCU "${SETTINGS_KEY}" "DataFolder" "$DataFolder"

  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "$DataFolder"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\library.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PASSWORD_ENTRY}.lnk" "$INSTDIR\library-passwd.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${GUIDE}.lnk" "$INSTDIR\${GUIDE}.txt"
!if /FileExists "${STAGE}/library-data.exe"
  ; Each export writes a workbook, which keeps every text as typed, and
  ; opens it with the program Windows has for .xlsx files (without one,
  ; library-data says where the file is).
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出图书清单.lnk" "$INSTDIR\library-data.exe" \
    "export books --output 图书.xlsx --open"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出读者名单.lnk" "$INSTDIR\library-data.exe" \
    "export readers --output 读者.xlsx --open"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出借阅记录.lnk" "$INSTDIR\library-data.exe" \
    "export loans --output 借阅.xlsx --open"
  ; A file dropped onto these in Explorer comes as the last argument; the
  ; window stays open with the import's report until a key is pressed.
  CreateShortCut "$DataFolder\${IMPORT_READERS}.lnk" "$INSTDIR\library-data.exe" \
    "import readers --wait"
  CreateShortCut "$DataFolder\${IMPORT_BOOKS}.lnk" "$INSTDIR\library-data.exe" \
    "import books --wait"
!endif
  SetOutPath "$INSTDIR"

  ; The entry in Windows' list of installed programs: the machine's for an
  ; installation in Program Files, the user's otherwise.
  !insertmacro IS_ADMIN $0
  ${If} $0 == "Admin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  ; Removing an installation in Program Files needs the rights that made it.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    !insertmacro IS_ADMIN $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "请以管理员身份运行卸载程序。" /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Section Uninstall
  !insertmacro LIBRARY_REMOVE_PROGRAMS
  Delete "$INSTDIR\${GUIDE}.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PASSWORD_ENTRY}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${GUIDE}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出图书清单.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出读者名单.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出借阅记录.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ; The data folder stays with everything the user keeps in it; only the
  ; installer's own shortcuts, which would point at nothing, go.
  ReadRegStr $DataFolder HKCU "${SETTINGS_KEY}" "DataFolder"
  ${If} $DataFolder != ""
    Delete "$DataFolder\${IMPORT_READERS}.lnk"
    Delete "$DataFolder\${IMPORT_BOOKS}.lnk"
  ${EndIf}
  DeleteRegKey HKCU "${SETTINGS_KEY}"

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
