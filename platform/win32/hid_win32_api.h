#pragma once
// The HID class and SetupAPI functions, loaded at run time from the system folder only (never from
// the program's folder or the current directory), so that isp.exe starts and serves serial ports
// on a system where either library is missing.
#include <windows.h>
// windows.h first: the HID and SetupAPI headers build on its types.
#include <cfgmgr32.h>
#include <hidsdi.h>
#include <setupapi.h>

namespace isp::win32 {

class HidApi {
public:
    // Loads the two libraries (by their system names unless told otherwise) and looks every
    // function up.
    explicit HidApi(const wchar_t* hidLibrary = L"hid.dll", const wchar_t* setupLibrary = L"setupapi.dll");
    ~HidApi();
    HidApi(const HidApi&) = delete;
    HidApi& operator=(const HidApi&) = delete;

    // Both libraries and every required function were found.
    bool loaded() const { return loaded_; }
    // The device-tree walk for the physical location was found too (optional).
    bool hasDeviceTree() const { return CM_Get_Parent != nullptr && CM_Get_DevNode_Registry_PropertyW != nullptr; }

    // hid.dll
    decltype(&::HidD_GetHidGuid) HidD_GetHidGuid = nullptr;
    decltype(&::HidD_GetAttributes) HidD_GetAttributes = nullptr;
    decltype(&::HidD_GetProductString) HidD_GetProductString = nullptr;
    decltype(&::HidD_GetManufacturerString) HidD_GetManufacturerString = nullptr;
    decltype(&::HidD_GetSerialNumberString) HidD_GetSerialNumberString = nullptr;
    decltype(&::HidD_GetPreparsedData) HidD_GetPreparsedData = nullptr;
    decltype(&::HidD_FreePreparsedData) HidD_FreePreparsedData = nullptr;
    decltype(&::HidP_GetCaps) HidP_GetCaps = nullptr;
    decltype(&::HidD_SetNumInputBuffers) HidD_SetNumInputBuffers = nullptr;
    // setupapi.dll
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList = nullptr;
    // setupapi.dll or cfgmgr32.dll; may be missing (no location then)
    decltype(&::CM_Get_Parent) CM_Get_Parent = nullptr;
    decltype(&::CM_Get_DevNode_Registry_PropertyW) CM_Get_DevNode_Registry_PropertyW = nullptr;

private:
    HMODULE hid_ = nullptr;
    HMODULE setupapi_ = nullptr;
    HMODULE cfgmgr_ = nullptr;
    bool loaded_ = false;
};

}  // namespace isp::win32
