#include "platform/win32/hid_win32_api.h"

namespace isp::win32 {
namespace {

HMODULE LoadSystemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Looks name up in module; false (and fn left empty) when the module or the function is missing.
template <typename Fn>
bool Find(HMODULE module, const char* name, Fn& fn) {
    fn = nullptr;
    if (module == nullptr) return false;
    // GetProcAddress hands out a generic function pointer; the table's type is the function's own.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

}  // namespace

HidApi::HidApi(const wchar_t* hidLibrary, const wchar_t* setupLibrary) {
    hid_ = LoadSystemLibrary(hidLibrary);
    setupapi_ = LoadSystemLibrary(setupLibrary);
    bool ok = hid_ != nullptr && setupapi_ != nullptr;
    ok = Find(hid_, "HidD_GetHidGuid", HidD_GetHidGuid) && ok;
    ok = Find(hid_, "HidD_GetAttributes", HidD_GetAttributes) && ok;
    ok = Find(hid_, "HidD_GetProductString", HidD_GetProductString) && ok;
    ok = Find(hid_, "HidD_GetManufacturerString", HidD_GetManufacturerString) && ok;
    ok = Find(hid_, "HidD_GetSerialNumberString", HidD_GetSerialNumberString) && ok;
    ok = Find(hid_, "HidD_GetPreparsedData", HidD_GetPreparsedData) && ok;
    ok = Find(hid_, "HidD_FreePreparsedData", HidD_FreePreparsedData) && ok;
    ok = Find(hid_, "HidP_GetCaps", HidP_GetCaps) && ok;
    ok = Find(hid_, "HidD_SetNumInputBuffers", HidD_SetNumInputBuffers) && ok;
    ok = Find(setupapi_, "SetupDiGetClassDevsW", SetupDiGetClassDevsW) && ok;
    ok = Find(setupapi_, "SetupDiEnumDeviceInterfaces", SetupDiEnumDeviceInterfaces) && ok;
    ok = Find(setupapi_, "SetupDiGetDeviceInterfaceDetailW", SetupDiGetDeviceInterfaceDetailW) && ok;
    ok = Find(setupapi_, "SetupDiDestroyDeviceInfoList", SetupDiDestroyDeviceInfoList) && ok;
    loaded_ = ok;

    // The device tree functions live in cfgmgr32.dll; older systems export them from setupapi.dll.
    if (!Find(setupapi_, "CM_Get_Parent", CM_Get_Parent) ||
        !Find(setupapi_, "CM_Get_DevNode_Registry_PropertyW", CM_Get_DevNode_Registry_PropertyW)) {
        cfgmgr_ = LoadSystemLibrary(L"cfgmgr32.dll");
        Find(cfgmgr_, "CM_Get_Parent", CM_Get_Parent);
        Find(cfgmgr_, "CM_Get_DevNode_Registry_PropertyW", CM_Get_DevNode_Registry_PropertyW);
    }
}

HidApi::~HidApi() {
    if (cfgmgr_) FreeLibrary(cfgmgr_);
    if (setupapi_) FreeLibrary(setupapi_);
    if (hid_) FreeLibrary(hid_);
}

}  // namespace isp::win32
