// A booted kernel with a user process whose UI thread runs what a test gives it (a modal sheet or
// dialog), and a small resource table of two pages with every control the framework offers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/ui/afxdlgs.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "tests/support/kernel_fixture.h"

namespace plat::test {

constexpr int IDD_TEST_FIRST = 201;
constexpr int IDD_TEST_SECOND = 202;
constexpr int IDC_TEST_LIST = 1001;
constexpr int IDC_TEST_RADIO_A = 1002;
constexpr int IDC_TEST_RADIO_B = 1003;
constexpr int IDC_TEST_RADIO_C = 1004;
constexpr int IDC_TEST_CHECK = 1005;
constexpr int IDC_TEST_SLIDER = 1006;
constexpr int IDC_TEST_LEVEL = 1007;
constexpr int IDC_TEST_LAMP = 1008;
constexpr int IDC_TEST_TEXT = 1009;
constexpr int IDC_TEST_EDIT = 1010;
constexpr int IDC_TEST_SPIN = 1011;
constexpr int IDC_TEST_BUTTON1 = 1012;
constexpr int IDC_TEST_BUTTON2 = 1013;
constexpr int IDB_TEST_GREEN = 301;
constexpr int IDB_TEST_RED = 302;
constexpr int IDI_TEST = 303;
constexpr UINT IDS_TEST_CAPTION = 401;

const plat::ui::ResourceTable& TestResources();
HINSTANCE TestInstance();

class UiTest : public KernelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn on a new thread of the process, the process's UI thread.
    void StartUiThread(std::function<void()> fn);
    bool UiThreadEnded();
    // Lets the machine run until the UI thread has nothing left to do (every posted action taken).
    void Settle() { plat::RunFor(std::chrono::milliseconds(5)); }
    // Waits (in virtual time) for a top-level window with the caption.
    HWND WaitForWindow(const std::string& caption);

    std::unique_ptr<plat::win32::UserProcess> process_;

  private:
    static DWORD Trampoline(LPVOID parameter);
    HANDLE thread_ = nullptr;
    std::function<void()> fn_;
};

}  // namespace plat::test
