#pragma once
// The pure half of the Windows serial driver: the line settings (DCB) and time-outs the port is
// opened with, the read-back check of the rate, and the texts and meanings of the system's error
// codes. No port is needed for any of these, so they are tested on their own.
#include <windows.h>

#include <cstdint>
#include <string>

namespace isp {

// The line for baud bd and parity 'N', 'E' or 'O' (anything else is none): 8 data bits, one stop
// bit, binary mode; parity checking, every kind of flow control, DSR sensitivity, XON/XOFF, error
// and null replacement and abort-on-error off; DTR and RTS held low (the port component raises
// them itself). The XON/XOFF characters and limits carry the usual values, because drivers
// refuse a DCB whose XON and XOFF characters are equal even when XON/XOFF is off.
DCB SerialDcb(uint32_t baud, char parity);

// No time-outs at all: a read completes when its count has arrived. The port keeps a read of one
// byte pending, which therefore completes the moment a byte comes, and reads what is queued by
// its count (ClearCommError). Writes have no time-out of the driver's own; the port bounds them.
COMMTIMEOUTS SerialTimeouts();

// True when the rate the driver reports back is within 2 % of the rate asked for. A driver that
// cannot make a rate may fall back to another one without failing the call.
bool SerialRateMatches(uint32_t asked, uint32_t got);

// The port component's names are COMn from the port list; a name that could be turned into
// another device path (separators, dots, colons) or is empty or long is refused before any call.
bool IsPlainPortName(const std::string& name);

// "<name>: <reason>" for a failed open: "in use by another program" (a COM port that another
// program holds answers access denied or a sharing violation), "no such port", or the system's
// own text with its code.
std::string SerialOpenErrorText(const std::string& name, uint32_t code);

// The system's text for an error code, without the trailing line end and with the code:
// "The device is not ready. (error 21)".
std::string SystemErrorText(uint32_t code);

// True when an error of a read, a write or a queue query means that the port is gone (adapter
// unplugged, driver stopped, device removed): the session cannot go on with it.
bool SerialErrorMeansGone(uint32_t code);

}  // namespace isp
