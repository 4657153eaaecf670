#include "platform/win32/serial_dcb.h"
#include "platform/win32/text.h"

#include <cmath>

namespace isp {

DCB SerialDcb(uint32_t baud, char parity) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = baud;
    d.fBinary = TRUE;
    d.fParity = FALSE;  // the parity bit is sent; received parity is not checked
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fAbortOnError = FALSE;  // a line error never stalls the reads
    d.XonLim = 256;
    d.XoffLim = 256;
    d.ByteSize = 8;
    d.Parity = parity == 'E' ? EVENPARITY : parity == 'O' ? ODDPARITY : NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.ErrorChar = 0;
    d.EofChar = 0;
    d.EvtChar = 0;
    return d;
}

COMMTIMEOUTS SerialTimeouts() {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    return t;
}

bool SerialRateMatches(uint32_t asked, uint32_t got) {
    if (asked == 0) return false;
    return std::fabs(double(got) - double(asked)) / double(asked) <= 0.02;
}

bool IsPlainPortName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string SystemErrorText(uint32_t code) {
    std::string text = win32::SystemMessage(code);
    if (text.empty()) text = "system error";
    return text + " (error " + std::to_string(code) + ")";
}

std::string SerialOpenErrorText(const std::string& name, uint32_t code) {
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return name + ": in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return name + ": no such port";
    default:
        return name + ": " + SystemErrorText(code);
    }
}

bool SerialErrorMeansGone(uint32_t code) {
    switch (code) {
    case ERROR_BAD_COMMAND:           // the driver no longer takes requests (adapter unplugged)
    case ERROR_OPERATION_ABORTED:     // the driver cancelled the pending transfer on removal
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case 433:                         // ERROR_NO_SUCH_DEVICE (not in MinGW's headers)
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE:             // the line hung up (a pseudo-terminal's far end closed, under Wine)
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:         // some drivers answer this once the device is gone
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

}  // namespace isp
