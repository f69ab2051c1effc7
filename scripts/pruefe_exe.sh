#!/usr/bin/env bash
# Checks the Windows program's header: pruefe_exe.sh <lagomat.exe>
# A windowed (GUI subsystem) program, imports from KnownDLLs only (the C++
# runtime is linked in, other system DLLs are delay-loaded), the version record 1.0.0, German (Germany), with its
# description, the icon, and the manifest: asInvoker, Windows 10 and 11, UTF-8 as the
# ANSI code page. It is stripped (under 3 MB), and the notices of the
# libraries linked in lie beside it in LIZENZEN.txt.
set -euo pipefail
exe=$1
fehler() { echo "pruefe_exe: $*" >&2; exit 1; }

groesse=$(stat -c %s "$exe")
[ "$groesse" -lt 3000000 ] || fehler "$groesse bytes: not stripped?"
x86_64-w64-mingw32-objdump -h "$exe" | grep -q ' \.debug_' && fehler "carries debug sections"

hinweise=$(dirname "$exe")/LIZENZEN.txt
[ -s "$hinweise" ] || fehler "no LIZENZEN.txt beside it"
for muss in "GCC RUNTIME LIBRARY EXCEPTION" "winpthreads" "Boost Software License"; do
  grep -q "$muss" "$hinweise" || fehler "LIZENZEN.txt lacks \"$muss\""
done

kopf=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$kopf" || fehler "not a GUI-subsystem program"

# Windows looks for an imported DLL in the program's own folder first, unless
# it is one of the KnownDLLs (mapped from the system folder at boot; the list
# of Windows 10 and 11) or ntdll. Any other system DLL must be delay-loaded,
# which the program does from the system folder only, having restricted the
# DLL search as its first act (SetDefaultDllDirectories).
known_dlls='^(advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32|ntdll)\.dll$'
while read -r dll; do
  grep -Eiq "$known_dlls" <<<"$dll" || fehler "imports $dll, which is no KnownDLL: Windows would look for it beside the program"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$kopf")
grep -Eq '[[:space:]]SetDefaultDllDirectories$' <<<"$kopf" || fehler "does not restrict its DLL search"

# The version record: the fixed part (signature, structure version, file and
# product version 1.0.0.0), the translation German (Germany) with Unicode, and
# the strings.
hex=$(wrestool -x --raw --type=16 "$exe" | od -An -v -tx1 | tr -d ' \n')
[ -n "$hex" ] || fehler "no version record"
grep -q 'bd04effe00000100000001000000000000000100' <<<"$hex" || fehler "file or product version is not 1.0.0"
grep -q '0704b004' <<<"$hex" || fehler "translation is not German (Germany)"
texte=$(wrestool -x --raw --type=16 "$exe" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n')
for paar in "FileVersion=1.0.0" "ProductVersion=1.0.0" \
            "FileDescription=Lagomat - adds latency to a Minecraft connection"; do
  name=${paar%%=*}
  wert=${paar#*=}
  grep -A2 "$name$" <<<"$texte" | grep -qxF "$wert" || fehler "$name is not \"$wert\""
done
# The icon: one group (Explorer shows the first), 16 to 256 px.
arbeit=$(mktemp -d); trap 'rm -rf "$arbeit"' EXIT
wrestool -x --type=14 "$exe" --output="$arbeit/symbol.ico"
[ -s "$arbeit/symbol.ico" ] || fehler "no icon"
groessen=$(icotool -l "$arbeit/symbol.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
[ "$groessen" = "16 20 24 32 40 48 64 256 " ] || fehler "icon sizes are $groessen"
# The manifest: resource 1 of type 24, read by Windows at start.
manifest=$(wrestool -x --raw --type=24 --name=1 "$exe" | tr -s ' \t\r\n' ' ')
[ -n "$manifest" ] || fehler "no manifest"
grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fehler "manifest does not ask for asInvoker"
grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest" ||
  fehler "manifest does not name Windows 10 and 11"
grep -Eq '<activeCodePage [^>]*>UTF-8</activeCodePage>' <<<"$manifest" ||
  fehler "manifest does not make UTF-8 the code page"

echo "pruefe_exe: $exe: GUI subsystem, KnownDLLs only, version record 1.0.0 de-DE, icon, manifest, $groesse bytes, notices"
