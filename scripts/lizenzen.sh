#!/usr/bin/env bash
# Gathers the licence notices of the libraries that the Windows program links
# in (the C++ runtime, the mingw-w64 runtime with winpthreads, parts of Boost)
# from the copyright files of the Debian packages that hold them:
#   lizenzen.sh <cross C++ compiler> <output file>
# The packages are found from the library files the compiler links, so the
# notices always match what was built.
set -euo pipefail
cxx=$1
aus=$2

dateien=("$("$cxx" -print-file-name=libstdc++.a)" "$("$cxx" -print-file-name=libgcc.a)"
         "$("$cxx" -print-file-name=libwinpthread.a)" "$("$cxx" -print-file-name=crt2.o)"
         /usr/include/boost/version.hpp)
pakete=$(for d in "${dateien[@]}"; do
  [ -e "$d" ] || { echo "lizenzen: $d not found" >&2; exit 1; }
  dpkg -S "$(readlink -f "$d")" | head -n1 | cut -d: -f1
done | sort -u)

{
  echo "Lagomat for Windows (lagomat.exe) contains parts of the following libraries,"
  echo "linked in when it was built. Their copyright and licence notices follow, as"
  echo "Debian ships them with the packages the program was built from."
  gesehen=" "
  for p in $pakete; do
    kopie=/usr/share/doc/$p/copyright
    [ -s "$kopie" ] || { echo "lizenzen: no copyright file for $p" >&2; exit 1; }
    echo
    echo "======== $p $(dpkg-query -W -f='${Version}' "$p") ========"
    summe=$(sha256sum <"$kopie" | cut -d' ' -f1)
    if [[ $gesehen == *" $summe "* ]]; then
      echo "(the same notices as the package above)"
      continue
    fi
    gesehen+="$summe "
    if [ "$(stat -L -c %s "$kopie")" -gt 1000000 ]; then
      # Boost's file lists every source file of Boost; its header, the
      # paragraph for all files and the text of the licence those files are
      # under (all that the program's headers use) are what applies.
      awk -v RS= -v ORS='\n\n' 'NR == 1 || /^Files: \*\n/ || /^License: BSL-1.0\n/ { print; if (/^License: BSL-1.0\n/) exit }' "$kopie"
    else
      cat "$kopie"
    fi
  done
} >"$aus.neu"
mv "$aus.neu" "$aus"
