// pcsclite's functions used by this program, forwarded to the library loaded on first use. Without the
// library the service counts as not running.
#include <PCSC/winscard.h>

#include "platform/lazy/forward.h"

DRAVIK_FORWARD(Pcsc, LONG, SCardEstablishContext,
               (DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2, LPSCARDCONTEXT phContext),
               (dwScope, pvReserved1, pvReserved2, phContext), SCARD_E_NO_SERVICE)
DRAVIK_FORWARD(Pcsc, LONG, SCardReleaseContext, (SCARDCONTEXT hContext), (hContext), SCARD_E_NO_SERVICE)
DRAVIK_FORWARD(Pcsc, LONG, SCardListReaders,
               (SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders, LPDWORD pcchReaders),
               (hContext, mszGroups, mszReaders, pcchReaders), SCARD_E_NO_SERVICE)
DRAVIK_FORWARD(Pcsc, LONG, SCardGetStatusChange,
               (SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates, DWORD cReaders),
               (hContext, dwTimeout, rgReaderStates, cReaders), SCARD_E_NO_SERVICE)
