#include "tests/dx610/control_panel_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/kernel/io_irp.h"
#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/module_api.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "sim/machine.h"

namespace dx610::test {

using namespace std::chrono_literals;

UiProcess::~UiProcess() {
    auto in = process_.Enter();
    if (thread_) CloseHandle(thread_);
    process_.End();
}

void UiProcess::Start(std::function<void()> fn) {
    fn_ = std::move(fn);
    auto in = process_.Enter();
    thread_ = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
            static_cast<UiProcess*>(self)->fn_();
            return 0;
        },
        this, 0, nullptr);
}

bool UiProcess::Ended() {
    auto in = process_.Enter();
    return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
}

namespace {

std::atomic<RequestTap*> g_tap{nullptr};

}  // namespace

RequestTap::RequestTap(PDEVICE_OBJECT fdo) : fdo_(fdo) {
    EXPECT_EQ(g_tap.exchange(this), nullptr) << "one tap at a time";
    PDRIVER_DISPATCH& entry = fdo_->DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    original_ = entry;
    entry = Dispatch;
}

RequestTap::~RequestTap() {
    fdo_->DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = original_;
    g_tap = nullptr;
}

NTSTATUS RequestTap::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    return g_tap.load()->Take(device, irp);
}

NTSTATUS RequestTap::Take(PDEVICE_OBJECT device, PIRP irp) {
    if (device != fdo_) return original_(device, irp);
    const auto& control = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    uint32_t value = 0;
    if (control.InputBufferLength == sizeof value && irp->AssociatedIrp.SystemBuffer)
        std::memcpy(&value, irp->AssociatedIrp.SystemBuffer, sizeof value);
    std::optional<TunerReading> answer;
    {
        std::lock_guard lock(mutex_);
        seen_[control.IoControlCode].push_back(value);
        if (control.IoControlCode == IOCTL_PANEL_GET_TUNER_READING && reading_ &&
            control.OutputBufferLength == sizeof(TunerReading)) {
            answer = reading_;
            ++answered_;
        }
    }
    if (!answer) return original_(device, irp);
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &*answer, sizeof *answer);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = sizeof *answer;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

size_t RequestTap::Count(ULONG code) const {
    std::lock_guard lock(mutex_);
    auto it = seen_.find(code);
    return it == seen_.end() ? 0 : it->second.size();
}

std::vector<uint32_t> RequestTap::Values(ULONG code) const {
    std::lock_guard lock(mutex_);
    auto it = seen_.find(code);
    return it == seen_.end() ? std::vector<uint32_t>{} : it->second;
}

void RequestTap::Clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

void RequestTap::AnswerReadings(std::optional<TunerReading> reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

size_t RequestTap::ReadingsAnswered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

HWND ControlPanelTest::WaitForSheet() {
    HWND sheet = nullptr;
    plat::RunUntil([&] { return (sheet = plat::ui::FindTopLevel(kSheetCaption)) != nullptr; }, 1s);
    plat::RunFor(5ms);
    return sheet;
}

int ControlPanelTest::ActiveTab(HWND sheet) {
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    return static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0));
}

HWND ControlPanelTest::CurrentPage(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

bool ControlPanelTest::CloseSheet(HWND sheet, UiProcess& ui) {
    plat::ui::PressCloseBox(sheet);
    return plat::RunUntil([&] { return ui.Ended(); }, 1s);
}

void ControlPanelTest::StartApplet(UiProcess& ui, const char* argument) {
    ui.Start([argument] {
        HMODULE module = LoadLibraryA(DX610_CPL_PATH);
        auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
        applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>(argument));
        FreeLibrary(module);
    });
}

std::string ControlPanelTest::Text(HWND page, int id) {
    char text[64] = {};
    GetWindowTextA(GetDlgItem(page, id), text, sizeof text);
    return text;
}

uint32_t ControlPanelTest::CentreColour(HWND control) {
    plat::ui::Image image = plat::ui::Capture(control);
    return image.width ? image.At(image.width / 2, image.height / 2) : 0;
}

void PanelPageTest::SetUp() {
    ControlPanelTest::SetUp();
    Boot();
}

void PanelPageTest::TearDown() {
    CloseAll();
    ControlPanelTest::TearDown();
}

void PanelPageTest::CloseAll() {
    for (size_t i = 0; i < uis_.size(); ++i)
        if (!uis_[i]->Ended() && sheets_[i]) CloseSheet(sheets_[i], *uis_[i]);
    uis_.clear();
    sheets_.clear();
    CloseClient();
}

HWND PanelPageTest::Track(const std::vector<HWND>& before) {
    HWND sheet = nullptr;
    plat::RunUntil(
        [&] {
            for (HWND w : plat::ui::TopLevelWindows())
                if (std::find(before.begin(), before.end(), w) == before.end()) sheet = w;
            return sheet != nullptr;
        },
        1s);
    sheets_.push_back(sheet);
    plat::RunFor(20ms);
    return sheet;
}

HWND PanelPageTest::OpenPage(int index) {
    const std::vector<HWND> before = plat::ui::TopLevelWindows();
    auto& ui = *uis_.emplace_back(std::make_unique<UiProcess>("control.exe"));
    ui.Start([] { plat::ui::RunControlPanelApplet(DX610_CPL_PATH); });
    HWND sheet = Track(before);
    if (sheet && index) {
        HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        plat::ui::SelectItem(tab, index);
        plat::RunFor(20ms);
    }
    return sheet ? CurrentPage(sheet) : nullptr;
}

HWND PanelPageTest::OpenOnPage(int index) {
    static const char* const kArguments[] = {"0", "1", "2", "3"};
    const std::vector<HWND> before = plat::ui::TopLevelWindows();
    auto& ui = *uis_.emplace_back(std::make_unique<UiProcess>("control.exe"));
    StartApplet(ui, kArguments[index]);
    HWND sheet = Track(before);
    return sheet ? CurrentPage(sheet) : nullptr;
}

DeviceStatus PanelPageTest::Status() {
    auto in = Client().Enter();
    DeviceStatus status{};
    DWORD bytes = 0;
    DeviceIoControl(g_hDevice, IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status, &bytes, nullptr);
    return status;
}

DWORD PanelPageTest::Get(DWORD code) {
    auto in = Client().Enter();
    DWORD value = 0, bytes = 0;
    DeviceIoControl(g_hDevice, code, nullptr, 0, &value, sizeof value, &bytes, nullptr);
    return value;
}

void PanelPageTest::SetValue(DWORD code, DWORD value) {
    auto in = Client().Enter();
    IoctlSetValue(code, value);
}

void PanelPageTest::SetPair(DWORD code, DWORD first, DWORD second) {
    auto in = Client().Enter();
    IoctlSetPair(code, first, second);
}

bool PanelPageTest::LevelBecomes(int input, uint8_t level) {
    return plat::RunUntil([&] { return Status().level[input] == level; }, 500ms, 5ms);
}

int PanelPageTest::Pos(HWND page, int id) {
    return static_cast<int>(SendMessageA(GetDlgItem(page, id), TBM_GETPOS, 0, 0));
}

int PanelPageTest::Check(HWND page, int id) {
    return static_cast<int>(SendMessageA(GetDlgItem(page, id), BM_GETCHECK, 0, 0));
}

std::optional<plat::RegistryValue> PanelPageTest::Value(const std::string& name) {
    return plat::RegistryGetValue(sim::kDx610ParametersPath, name);
}

void PanelPageTest::CloseClient() {
    if (client_) {
        auto in = client_->Enter();
        CloseControlDevice();
    }
    client_.reset();
}

plat::win32::UserProcess& PanelPageTest::Client() {
    if (!client_) {
        client_ = std::make_unique<plat::win32::UserProcess>("probe.exe");
        auto in = client_->Enter();
        OpenControlDevice();
    }
    return *client_;
}

}  // namespace dx610::test
