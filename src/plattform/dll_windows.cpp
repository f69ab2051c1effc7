// Windows side of the platform layer: where DLLs come from. The DLLs that
// Windows does not map from its KnownDLLs list are delay-loaded (see
// CMakeLists.txt); the loader hook below takes each from the system folder,
// and SchuetzeDllSuche keeps every other load there too, so that a DLL lying
// beside the program in a download folder is never loaded.
#include <windows.h>
#include <delayimp.h>

#include "plattform/plattform.hpp"

namespace {

// Called by the delay-load helper before it loads a DLL on the first call into
// it; the module returned is used instead of its own LoadLibrary search.
FARPROC WINAPI ausSystemordner(unsigned meldung, PDelayLoadInfo info) {
  if (meldung != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// Every program that links the platform layer takes this hook in place of the
// runtime's empty one (the link option -u names it).
PfnDliHook __pfnDliNotifyHook2 = ausSystemordner;  // declared extern "C" by delayimp.h

namespace lagomat::plattform {

bool SchuetzeDllSuche() { return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0; }

}  // namespace lagomat::plattform
