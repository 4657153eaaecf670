// The line settings, time-outs and error meanings of the Windows serial driver, without a port.
#include "platform/win32/serial_dcb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace isp {
namespace {

// Every divisor the program opens at: 115200 / divisor, 6400 and 28800 included, and 2400/1200
// for the slow entries.
constexpr uint16_t kDivisors[] = {1, 2, 3, 4, 6, 12, 18, 24, 48, 96};

TEST(SerialDcb, EveryRateAndParityGivesEightDataBitsOneStopBitAndNoFlowControl) {
    struct ParityRow {
        char asked;
        BYTE parity;
    };
    const ParityRow parities[] = {{'N', NOPARITY}, {'E', EVENPARITY}, {'O', ODDPARITY}, {'X', NOPARITY}};
    for (uint16_t divisor : kDivisors) {
        for (const auto& row : parities) {
            const uint32_t baud = 115200u / divisor;
            const DCB d = SerialDcb(baud, row.asked);
            SCOPED_TRACE(std::to_string(baud) + " bd, parity " + row.asked);
            EXPECT_EQ(d.DCBlength, sizeof(DCB));
            EXPECT_EQ(d.BaudRate, baud);
            EXPECT_EQ(d.ByteSize, 8);
            EXPECT_EQ(d.StopBits, ONESTOPBIT);
            EXPECT_EQ(d.Parity, row.parity);
            EXPECT_EQ(d.fBinary, 1u);
            // The parity bit goes out; what comes in is not checked or replaced.
            EXPECT_EQ(d.fParity, 0u);
            EXPECT_EQ(d.fErrorChar, 0u);
            EXPECT_EQ(d.fNull, 0u);
            EXPECT_EQ(d.fAbortOnError, 0u);
            // No flow control of any kind, modem lines held low and not followed.
            EXPECT_EQ(d.fOutxCtsFlow, 0u);
            EXPECT_EQ(d.fOutxDsrFlow, 0u);
            EXPECT_EQ(d.fDsrSensitivity, 0u);
            EXPECT_EQ(d.fOutX, 0u);
            EXPECT_EQ(d.fInX, 0u);
            EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
            EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
            // Drivers refuse equal XON/XOFF characters even with XON/XOFF off.
            EXPECT_NE(d.XonChar, d.XoffChar);
        }
    }
    EXPECT_EQ(SerialDcb(115200u / 18, 'N').BaudRate, 6400u);
    EXPECT_EQ(SerialDcb(115200u / 4, 'N').BaudRate, 28800u);
    EXPECT_EQ(SerialDcb(115200u / 96, 'N').BaudRate, 1200u);
}

TEST(SerialDcb, ReadsAndWritesHaveNoDriverTimeOuts) {
    // A pending read of one byte must not end before the byte comes (an interval or total time-out
    // would end it empty, or only after the interval on top of the byte).
    const COMMTIMEOUTS t = SerialTimeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST(SerialDcb, ReadBackRateWithinTwoPercentIsTheRateAskedFor) {
    struct Row {
        uint32_t asked, got;
        bool ok;
    };
    const Row rows[] = {
        {115200, 115200, true}, {9600, 9600, true},
        {9600, 9790, true},     // 1.98 %
        {9600, 9800, false},    // 2.08 %
        {6400, 6300, true},     {6400, 38400, false},  // Wine on a pseudo-terminal
        {28800, 38400, false},  {28800, 28800, true},
        {1200, 0, false},       {0, 0, false},
    };
    for (const auto& r : rows) EXPECT_EQ(SerialRateMatches(r.asked, r.got), r.ok) << r.asked << " -> " << r.got;
}

TEST(SerialDcb, OnlyPlainNamesArePortNames) {
    for (const char* good : {"COM1", "COM256", "CNCA0", "com7", "USB_SER-1"}) EXPECT_TRUE(IsPlainPortName(good)) << good;
    for (const char* bad : {"", "COM1:", "..\\COM1", "C:\\x", "\\\\.\\COM1", "COM1/..", "GLOBALROOT\\Device",
                            "COM 1", "COM1.txt"})
        EXPECT_FALSE(IsPlainPortName(bad)) << bad;
    EXPECT_FALSE(IsPlainPortName(std::string(65, 'C')));
}

TEST(SerialDcb, OpenFailuresNameThePortAndTheReason) {
    EXPECT_EQ(SerialOpenErrorText("COM3", ERROR_ACCESS_DENIED), "COM3: in use by another program");
    EXPECT_EQ(SerialOpenErrorText("COM3", ERROR_SHARING_VIOLATION), "COM3: in use by another program");
    EXPECT_EQ(SerialOpenErrorText("COM9", ERROR_FILE_NOT_FOUND), "COM9: no such port");
    // Anything else: the system's own text and the code.
    const std::string other = SerialOpenErrorText("COM4", ERROR_NOT_READY);
    EXPECT_EQ(other.rfind("COM4: ", 0), 0u) << other;
    EXPECT_NE(other.find("(error 21)"), std::string::npos) << other;
    EXPECT_GT(other.size(), std::string("COM4: (error 21)").size()) << other;
    EXPECT_EQ(other.find('\n'), std::string::npos) << other;
}

TEST(SerialDcb, ErrorsOfAVanishedPortEndTheSessionOthersDoNot) {
    for (DWORD gone : {ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_DEVICE_REMOVED, ERROR_DEVICE_NOT_CONNECTED,
                       ERROR_GEN_FAILURE, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED})
        EXPECT_TRUE(SerialErrorMeansGone(gone)) << gone;
    for (DWORD notGone : {DWORD(ERROR_SUCCESS), DWORD(ERROR_IO_PENDING), DWORD(ERROR_TIMEOUT),
                          DWORD(ERROR_NOT_SUPPORTED), DWORD(ERROR_INVALID_PARAMETER)})
        EXPECT_FALSE(SerialErrorMeansGone(notGone)) << notGone;
}

}  // namespace
}  // namespace isp
