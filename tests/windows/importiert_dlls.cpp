// The control for the DLL-search test: a program that imports dnsapi.dll,
// mswsock.dll and winmm.dll the ordinary way, so that Windows (and Wine told
// to prefer native DLLs) searches its own folder first. Planted DLLs beside it
// must be loaded; if they are not, the test's planting proves nothing.
#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>
#include <windns.h>
#include <timeapi.h>

int main(int argc, char**) {
  // Never called (no argument list is that long), but imported all the same.
  if (argc > 1000) {
    DnsFree(nullptr, DnsFreeFlat);
    timeBeginPeriod(1);
    AcceptEx(INVALID_SOCKET, INVALID_SOCKET, nullptr, 0, 0, 0, nullptr, nullptr);
  }
  return 0;
}
