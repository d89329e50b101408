// The DX610cp applet on the machine with the DX610 driver: processes whose UI thread runs the applet,
// its sheet and pages as the user finds them, a process of the test's own that reads the driver's
// view, and a tap on the function device's control requests that counts what the panel sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/registry.h"
#include "platform/ui/image.h"
#include "platform/ui/winuser.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/panel_records.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {

inline constexpr char kSheetCaption[] = "Velmor DX-610 Control Panel";

// A process with one UI thread that runs what it is given.
class UiProcess {
  public:
    explicit UiProcess(const char* name) : process_(name) {}
    ~UiProcess();
    void Start(std::function<void()> fn);
    bool Ended();
    plat::win32::UserProcess& Process() { return process_; }

  private:
    plat::win32::UserProcess process_;
    HANDLE thread_ = nullptr;
    std::function<void()> fn_;
};

// The device-control requests the function device receives, seen at its driver's dispatch: each
// code and the value of those that carry one u32. It can answer the tuner's reading itself, so that
// a page meets readings the analysis never gives. One tap at a time; it is taken off when it goes.
class RequestTap {
  public:
    explicit RequestTap(PDEVICE_OBJECT fdo);
    ~RequestTap();
    RequestTap(const RequestTap&) = delete;
    RequestTap& operator=(const RequestTap&) = delete;

    size_t Count(ULONG code) const;
    std::vector<uint32_t> Values(ULONG code) const;
    void Clear();
    // Every IOCTL_PANEL_GET_TUNER_READING from now on answers this reading; none passes them on.
    void AnswerReadings(std::optional<TunerReading> reading);
    size_t ReadingsAnswered() const;

  private:
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Take(PDEVICE_OBJECT device, PIRP irp);

    PDEVICE_OBJECT fdo_;
    PDRIVER_DISPATCH original_;
    mutable plat::HostMutex mutex_;
    std::map<ULONG, std::vector<uint32_t>> seen_;  // a value of 0 for requests that carry none
    std::optional<TunerReading> reading_;
    size_t answered_ = 0;
};

class ControlPanelTest : public AsioDriverTest {
  protected:
    HWND WaitForSheet();
    static int ActiveTab(HWND sheet);
    static HWND CurrentPage(HWND sheet);
    // Closes the sheet with its close box and waits for the UI thread to end.
    static bool CloseSheet(HWND sheet, UiProcess& ui);
    // The applet run as the Control Panel runs it with a start-page argument, in a process of its own.
    void StartApplet(UiProcess& ui, const char* argument);
    static std::string Text(HWND page, int id);
    // The colour in the middle of a control as the screen shows it.
    static uint32_t CentreColour(HWND control);
};

// Sheets opened on the booted driver, closed again at the end, and the driver's view through a
// process of the test's own.
class PanelPageTest : public ControlPanelTest {
  protected:
    void SetUp() override;
    virtual void Boot() { BootDriver(BootFrames()); }
    virtual uint32_t BootFrames() const { return 256; }
    void TearDown() override;
    // Closes the sheets still open and the probe's handle; TearDown does it before the machine goes.
    void CloseAll();
    // Opens one more sheet and answers the window of its page (0 main, 1 tuner, 2 system): from the
    // Control Panel's run and a click on the page's tab, or opened on it with the start-page argument.
    HWND OpenPage(int index = 0);
    HWND OpenOnPage(int index);
    UiProcess& Ui(size_t i = 0) { return *uis_.at(i); }
    static HWND Sheet(HWND page) { return GetParent(page); }

    // The driver's status and single values as a process of the test's own reads them.
    DeviceStatus Status();
    DWORD Get(DWORD code);
    void SetValue(DWORD code, DWORD value);
    void SetPair(DWORD code, DWORD first, DWORD second);
    // Until the driver's level of an input is the value (a surface report applies a panel's request).
    bool LevelBecomes(int input, uint8_t level);
    static int Pos(HWND page, int id);
    static int Check(HWND page, int id);
    std::optional<plat::RegistryValue> Value(const std::string& name);
    // The probe process lets go of its handle (before a removal that must not wait for it).
    void CloseClient();

  private:
    HWND Track(const std::vector<HWND>& before);
    plat::win32::UserProcess& Client();
    std::vector<std::unique_ptr<UiProcess>> uis_;
    std::vector<HWND> sheets_;
    std::unique_ptr<plat::win32::UserProcess> client_;
};

}  // namespace dx610::test
