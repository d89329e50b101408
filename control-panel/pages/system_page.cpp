/*
 * Shows the driver's ASIO buffer size and its full or MIDI-only mode, and passes the user's
 * changes on through device control codes. Opening the dialog reads both values into members and
 * from there into the controls; after that each handler sends its new value straight to the
 * driver. There is no apply step and no read-back.
 */
#include "control-panel/pages/system_page.h"

#include "control-panel/resources/resource_ids.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"

IMPLEMENT_DYNCREATE(PropPageSystem2, CPropertyPage)

BEGIN_MESSAGE_MAP(PropPageSystem2, CPropertyPage)
AFX_ON_SCROLL(WM_HSCROLL, LatencySliderHandler)
ON_BN_CLICKED(IDC_MIDI_ONLY, &PropPageSystem2::OnMidiOnlyMode)
ON_BN_CLICKED(IDC_FULL_MODE, &PropPageSystem2::OnFullMode)
END_MESSAGE_MAP()

namespace {

// The slider position is the index: position 2 stands for 1024. The switch in InitDialogHandler
// spells out the same pairs in reverse, so the two change together.
constexpr DWORD kBufferSizes[4] = {256, 512, 1024, 2048};

// A failed read answers the fallback, so the page shows position 0 and the full mode rather than
// whatever the reply buffer held.
DWORD ReadValue(DWORD code, DWORD fallback) {
    DWORD value = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(g_hDevice, code, nullptr, 0, &value, sizeof value, &bytes, nullptr)) return fallback;
    return value;
}

}  // namespace

PropPageSystem2::PropPageSystem2() : CPropertyPage(IDD_SYSTEM_PAGE) {}

void PropPageSystem2::DataExchangeHandler(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_LATENCY, m_latencySlider);
    DDX_Slider(dx, IDC_LATENCY, m_latencyIndex);
    // The member is the button's place in its radio group, which starts at IDC_FULL_MODE: 0 is
    // full, 1 is MIDI only.
    DDX_Radio(dx, IDC_FULL_MODE, m_mode);
}

BOOL PropPageSystem2::InitDialogHandler() {
    CPropertyPage::OnInitDialog();
    m_latencySlider.SetRange(0, 3, FALSE);
    m_latencySlider.SetTicFreq(1);
    switch (ReadValue(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, kBufferSizes[0])) {
        case 256: m_latencyIndex = 0; break;
        case 512: m_latencyIndex = 1; break;
        case 1024: m_latencyIndex = 2; break;
        default: m_latencyIndex = 3; break;
    }
    m_mode = ReadValue(IOCTL_PANEL_GET_MIDI_ONLY_MODE, 0) ? 1 : 0;
    UpdateData(FALSE);
    return TRUE;
}

void PropPageSystem2::LatencySliderHandler(UINT code, UINT pos, CScrollBar* bar) {
    // Horizontal scroll messages of the whole page arrive here, so the sender's id is checked
    // first.
    if (bar && ::GetDlgCtrlID(bar->m_hWnd) == IDC_LATENCY) {
        int position = m_latencySlider.GetPos();
        if (position >= 0 && position < 4)
            IoctlSetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, kBufferSizes[position]);
    }
    CWnd::OnHScroll(code, pos, bar);
}

void PropPageSystem2::OnMidiOnlyMode() {
    ::MessageBoxA(nullptr, "Controller mode will be enabled after next reboot.", "Mode change", MB_OK);
    m_mode = 1;
    IoctlSetValue(IOCTL_PANEL_SET_MIDI_ONLY_MODE, 1);
}

void PropPageSystem2::OnFullMode() {
    ::MessageBoxA(nullptr, "Full mode will be enabled after next reboot.", "Mode change", MB_OK);
    m_mode = 0;
    IoctlSetValue(IOCTL_PANEL_SET_MIDI_ONLY_MODE, 0);
}
