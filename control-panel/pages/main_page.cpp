/*
 * Shows the driver's settings and live status on the main page and sends the user's changes as the
 * controls report them. InitDialogHandler reads the state into the bound members, lets UpdateData
 * copy them to the controls, then starts a worker and registers its event with the driver. The
 * worker just posts WM_DEVICE_NOTIFY, so the reads and control updates stay on the window's
 * thread, in OnDeviceNotify. Save arms the four snapshot buttons, whose next click then stores
 * instead of recalling. DestroyHandler undoes the registration and joins the worker before the
 * window is gone.
 */
#include "control-panel/pages/main_page.h"

#include <cstdio>

#include "control-panel/resources/resource_ids.h"
#include "platform/win32/debug_api.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "shared/panel_records.h"

IMPLEMENT_DYNCREATE(CMyPropertyPage1, CPropertyPage)

BEGIN_MESSAGE_MAP(CMyPropertyPage1, CPropertyPage)
ON_CBN_SELCHANGE(IDC_PROTOCOL, &CMyPropertyPage1::OnSelchangeProtocol)
ON_CONTROL_RANGE(BN_CLICKED, IDC_FADER_MIDI_ONLY, IDC_FADER_AFFECTS_APP, &CMyPropertyPage1::OnMasterFaderMode)
ON_CONTROL_RANGE(BN_CLICKED, IDC_INPUT_ANALOG, IDC_INPUT_DIGITAL, &CMyPropertyPage1::OnInputMode)
AFX_ON_SCROLL(WM_HSCROLL, PanSliderHandler)
AFX_ON_SCROLL(WM_VSCROLL, LevelSliderHandler)
ON_CONTROL_RANGE(BN_CLICKED, IDC_MUTE1, IDC_MUTE1 + 3, &CMyPropertyPage1::OnMute)
ON_BN_CLICKED(IDC_SAVE, &CMyPropertyPage1::OnSave)
ON_CONTROL_RANGE(BN_CLICKED, IDC_SNAPSHOT1, IDC_SNAPSHOT1 + 3, &CMyPropertyPage1::OnSnapshotButton)
ON_CONTROL_RANGE(BN_CLICKED, IDC_RECALL_LAST, IDC_RECALL_SNAPSHOT, &CMyPropertyPage1::OnRecallSetting)
ON_CBN_SELCHANGE(IDC_SNAPSHOT_SELECT, &CMyPropertyPage1::OnSelchangeSnapshot)
ON_WM_TIMER()
ON_MESSAGE(WM_DEVICE_NOTIFY, &CMyPropertyPage1::OnDeviceNotify){
    WM_PAINT, 0, 0, 0,
    [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT {
        AFX_SELF(t)->PaintHandler();
        return 0;
    }},
    {WM_DESTROY, 0, 0, 0,
     [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT {
         AFX_SELF(t)->DestroyHandler();
         return 0;
     }},
    END_MESSAGE_MAP()

        namespace {
    // A read with no input and an output of exactly the record's size. The record is zeroed first, so a
    // failed read shows the defaults rather than what an earlier read left.
    template <typename Record>
    void Read(DWORD code, Record & record) {
        record = Record{};
        DWORD bytes = 0;
        DeviceIoControl(g_hDevice, code, nullptr, 0, &record, sizeof record, &bytes, nullptr);
    }

}  // namespace

CMyPropertyPage1::CMyPropertyPage1() : CPropertyPage(IDD_MAIN_PAGE) {
    // Both events reset themselves and start unsignalled. Several notifications before the worker
    // wakes merge into one, which loses nothing because OnDeviceNotify reads the whole state
    // again.
    m_notifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CMyPropertyPage1::~CMyPropertyPage1() {
    // A window destroyed without its WM_DESTROY reaching us still leaves no worker behind.
    if (m_worker) {
        SetEvent(m_stopEvent);
        WaitForSingleObject(m_worker, INFINITE);
        CloseHandle(m_worker);
    }
    // Closed after the join above, since the worker waits on both handles.
    if (m_notifyEvent) CloseHandle(m_notifyEvent);
    if (m_stopEvent) CloseHandle(m_stopEvent);
}

void CMyPropertyPage1::Refresh(BOOL show) {
    // Copies the members to the controls; the driver is not asked again.
    if (show) UpdateData(FALSE);
}

void CMyPropertyPage1::DataExchangeHandler(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_LED_FORMAT, m_fmtLamp);
    DDX_Control(dx, IDC_LED_LOCK, m_lockLamp);
    DDX_Control(dx, IDC_LED_SIGNAL, m_signalLamp);
    DDX_CBIndex(dx, IDC_PROTOCOL, m_protocol);
    // A radio group is bound through its first button, and the member holds the index of the
    // checked one, so the group's order must match the driver's values.
    DDX_Radio(dx, IDC_FADER_MIDI_ONLY, m_masterFaderMode);
    DDX_CBIndex(dx, IDC_SNAPSHOT_SELECT, m_startupSnapshot);
    DDX_Radio(dx, IDC_RECALL_LAST, m_recallMode);
    DDX_Text(dx, IDC_RESOLUTION, m_resolution);
    DDX_Text(dx, IDC_SAMPLE_RATE, m_sampleRate);
    DDV_MaxChars(dx, m_sampleRate, 5);
    DDX_Text(dx, IDC_CLOCK_SOURCE, m_clockSource);
    DDX_Radio(dx, IDC_INPUT_ANALOG, m_inputSelect);
    // The controls of the two channels are found by adding the channel to the first id, so those
    // ids must stay consecutive.
    for (int i = 0; i < 2; ++i) {
        DDX_Control(dx, IDC_LEVEL1 + i, m_levelSlider[i]);
        DDX_Control(dx, IDC_PAN1 + i, m_panSlider[i]);
        DDX_Slider(dx, IDC_LEVEL1 + i, m_levelPos[i]);
        DDX_Slider(dx, IDC_PAN1 + i, m_panPos[i]);
        DDX_Check(dx, IDC_MUTE1 + i, m_mute[i]);
    }
}

// A set bit shows red and a clear one green: a status of 0x05 turns the signal and lock lamps red
// and leaves the format lamp green.
void CMyPropertyPage1::ShowLamps(uint8_t status) {
    auto lamp = [&](CStatic& s, uint8_t bit) {
        s.SetBitmap(static_cast<HBITMAP>((status & bit) ? m_redLamp.m_hObject : m_greenLamp.m_hObject));
    };
    lamp(m_signalLamp, 0x01);
    lamp(m_fmtLamp, 0x02);
    lamp(m_lockLamp, 0x04);
}

void CMyPropertyPage1::ShowRate(uint16_t rate) {
    // Pads to five digits, so 8000 reads "08000"; a 16-bit rate is at most 65535 and always fits
    // the field's limit of five characters.
    m_sampleRate.Format("%5.5d", static_cast<int>(rate));
}
void CMyPropertyPage1::ShowResolution(uint8_t wordLength24) {
    m_resolution = wordLength24 ? "24 bit" : "16 bit";
}
void CMyPropertyPage1::ShowClockSource(uint8_t digitalInput) {
    m_clockSource = digitalInput ? "Digital Input" : "Internal";
}

BOOL CMyPropertyPage1::InitDialogHandler() {
    // The base class runs the first data exchange, which attaches the lamp and slider members to
    // their windows. The calls on them below depend on that.
    CPropertyPage::OnInitDialog();
    // The template's images go; the page shows its own two lamps.
    for (CStatic* s : {&m_signalLamp, &m_fmtLamp, &m_lockLamp})
        if (HBITMAP old = s->SetBitmap(nullptr)) ::DeleteObject(old);
    m_redLamp.LoadBitmap(IDB_LAMP_RED);
    m_greenLamp.LoadBitmap(IDB_LAMP_GREEN);
    CancelToClose();

    DWORD input = 0;
    Read(IOCTL_PANEL_GET_INPUT_MODE, input);
    m_inputSelect = static_cast<int>(input);

    SurfaceSettings settings;
    Read(IOCTL_PANEL_GET_SURFACE_SETTINGS, settings);
    m_masterFaderMode = static_cast<int>(settings.masterFaderMode);
    m_protocol = static_cast<int>(settings.surfaceProtocol);
    m_recallMode = static_cast<int>(settings.recallAtBoot);
    m_startupSnapshot = static_cast<int>(settings.bootSnapshot);

    DeviceStatus status;
    Read(IOCTL_PANEL_GET_STATUS, status);
    for (int i = 0; i < 2; ++i) {
        // The range must be set before the UpdateData below places the thumbs, because a trackbar
        // clamps positions to its range and starts with a maximum of 100.
        m_levelSlider[i].SetRange(0, 255, FALSE);
        m_panSlider[i].SetRange(0, 255, FALSE);
        m_levelSlider[i].SetTicFreq(32);
        // A vertical trackbar has its 0 at the top, so the level is inverted to put the loudest
        // there: level 200 stands at position 55, and LevelSliderHandler turns 55 back into 200.
        m_levelPos[i] = 255 - status.level[i];
        m_panPos[i] = status.pan[i];
        m_mute[i] = status.mute[i];
    }
    ShowRate(status.sampleRate);
    ShowResolution(status.wordLength24);
    ShowClockSource(status.digitalInput);
    ShowLamps(status.digitalStatus);
    UpdateData(FALSE);

    m_worker = CreateThread(nullptr, 0, &CMyPropertyPage1::NotifyThreadProc, this, 0, nullptr);
    // The driver receives the handle's value, widened to 64 bits, as the whole input record.
    uint64_t event = reinterpret_cast<uint64_t>(m_notifyEvent);
    DWORD bytes = 0;
    DeviceIoControl(g_hDevice, IOCTL_PANEL_REGISTER_NOTIFY_EVENT, &event, sizeof event, nullptr, 0, &bytes,
                    nullptr);
    return TRUE;
}

// Runs on the worker thread and touches no control. It posts rather than sends: a send would wait
// for the window's thread, which may itself be waiting in DestroyHandler for this thread to end.
DWORD WINAPI CMyPropertyPage1::NotifyThreadProc(LPVOID param) {
    auto* page = static_cast<CMyPropertyPage1*>(param);
    const HANDLE events[2] = {page->m_stopEvent, page->m_notifyEvent};
    const HWND window = page->m_hWnd;
    for (;;) {
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // The stop event comes first in the array, so it wins when both are signalled. A failed
        // wait ends the thread too, instead of spinning.
        if (woke != WAIT_OBJECT_0 + 1) return 0;
        ::PostMessageA(window, WM_DEVICE_NOTIFY, 0, 0);
    }
}

void CMyPropertyPage1::OnSelchangeProtocol() {
    // Brings the new selection into the member first; without it the previous value would be sent.
    UpdateData(TRUE);
    IoctlSetValue(IOCTL_PANEL_SET_SURFACE_MODE, static_cast<DWORD>(m_protocol));
}

void CMyPropertyPage1::OnMasterFaderMode(UINT) {
    UpdateData(TRUE);
    IoctlSetValue(IOCTL_PANEL_SET_MASTER_FADER_MODE, static_cast<DWORD>(m_masterFaderMode));
}

void CMyPropertyPage1::OnInputMode(UINT) {
    UpdateData(TRUE);
    IoctlSetValue(IOCTL_PANEL_SET_INPUT_MODE, static_cast<DWORD>(m_inputSelect));
}

void CMyPropertyPage1::PanSliderHandler(UINT code, UINT pos, CScrollBar* bar) {
    if (bar) {
        int id = ::GetDlgCtrlID(bar->m_hWnd);
        if (id >= IDC_PAN1 && id < IDC_PAN1 + 4) {
            // The position is asked of the control because the message's own value is meaningful
            // just for the thumb-drag codes, not for keys or clicks on the track.
            auto position = static_cast<DWORD>(::SendMessageA(bar->m_hWnd, TBM_GETPOS, 0, 0));
            IoctlSetPair(IOCTL_PANEL_SET_MONITOR_PAN, static_cast<DWORD>(id - IDC_PAN1), position);
        }
    }
    CWnd::OnHScroll(code, pos, bar);
}

void CMyPropertyPage1::LevelSliderHandler(UINT code, UINT pos, CScrollBar* bar) {
    if (bar) {
        int id = ::GetDlgCtrlID(bar->m_hWnd);
        if (id >= IDC_LEVEL1 && id < IDC_LEVEL1 + 4) {
            auto position = static_cast<DWORD>(::SendMessageA(bar->m_hWnd, TBM_GETPOS, 0, 0));
            IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, static_cast<DWORD>(id - IDC_LEVEL1), 255 - position);
        }
    }
    CWnd::OnVScroll(code, pos, bar);
}

void CMyPropertyPage1::OnMute(UINT id) {
    // After the exchange m_mute holds the state of the box, so the driver is told the resulting
    // state and not to toggle.
    UpdateData(TRUE);
    int input = static_cast<int>(id) - IDC_MUTE1;
    IoctlSetPair(IOCTL_PANEL_SET_MONITOR_MUTE, static_cast<DWORD>(input), static_cast<DWORD>(m_mute[input]));
}

void CMyPropertyPage1::UpdateSnapshotLabels() {
    static const char* const kLabels[4] = {"1", "2", "3", "4"};
    for (int n = 0; n < 4; ++n) {
        HWND button = ::GetDlgItem(m_hWnd, IDC_SNAPSHOT1 + n);
        ::SetWindowTextA(button, m_blinkPhase == 1 ? " " : kLabels[n]);
        ::InvalidateRect(button, nullptr, TRUE);
    }
}

void CMyPropertyPage1::StopSaveBlink() {
    KillTimer(m_blinkTimer);
    // Phase 0 is the visible one, so resetting it before the relabelling brings the digits back
    // even if the blink stopped while they were blank.
    m_blinkPhase = 0;
    UpdateSnapshotLabels();
}

void CMyPropertyPage1::OnSave() {
    // A second click on Save disarms it again without storing anything.
    m_saveArmed = !m_saveArmed;
    if (m_saveArmed) {
        // The digits stay up until the first tick, which switches to phase 1 and blanks them.
        m_blinkPhase = 0;
        m_blinkTimer = SetTimer(IDT_PAGE_TIMER, SAVE_BLINK_PERIOD_MS, nullptr);
    } else {
        StopSaveBlink();
    }
}

void CMyPropertyPage1::OnSnapshotButton(UINT id) {
    auto n = static_cast<DWORD>(id - IDC_SNAPSHOT1);
    // Arming lasts for one snapshot: the click that saves also disarms, so the next one recalls.
    // The first button is snapshot 0 to the driver.
    if (m_saveArmed) {
        IoctlSetValue(IOCTL_PANEL_SAVE_SNAPSHOT, n);
        StopSaveBlink();
        m_saveArmed = 0;
    } else {
        IoctlSetValue(IOCTL_PANEL_RECALL_SNAPSHOT, n);
    }
}

void CMyPropertyPage1::SendRecallSetting() {
    // The mode and the snapshot travel as a pair, so a change to either control sends both current
    // values.
    UpdateData(TRUE);
    IoctlSetPair(IOCTL_PANEL_SET_STARTUP_RECALL, static_cast<DWORD>(m_recallMode),
                 static_cast<DWORD>(m_startupSnapshot));
}

void CMyPropertyPage1::OnRecallSetting(UINT) {
    SendRecallSetting();
}
void CMyPropertyPage1::OnSelchangeSnapshot() {
    SendRecallSetting();
}

void CMyPropertyPage1::OnTimer(UINT_PTR id) {
    CWnd::OnTimer(id);
    OutputDebugStringA("OnTimer\n");
    m_blinkPhase = !m_blinkPhase;
    UpdateSnapshotLabels();
}

// The notification does not say what changed, so everything is read again and compared with what
// the page shows. Text and check boxes are rewritten through a single UpdateData at the end, and
// just when something differs.
LRESULT CMyPropertyPage1::OnDeviceNotify(WPARAM, LPARAM) {
    bool changed = false;
    DWORD input = 0;
    Read(IOCTL_PANEL_GET_INPUT_MODE, input);
    if (static_cast<int>(input) != m_inputSelect) {
        m_inputSelect = static_cast<int>(input);
        changed = true;
    }
    DeviceStatus status;
    Read(IOCTL_PANEL_GET_STATUS, status);
    for (int i = 0; i < 2; ++i) {
        auto follow = [](CSliderCtrl& slider, int v, int& member) {
            // An unchanged thumb is not moved or redrawn. The member is updated in either case, or
            // a later UpdateData(FALSE) would put the slider back to an old position.
            if (slider.GetPos() != v) {
                slider.SetPos(v);
                slider.Invalidate(TRUE);
            }
            member = v;
        };
        follow(m_levelSlider[i], static_cast<uint8_t>(255 - status.level[i]), m_levelPos[i]);
        follow(m_panSlider[i], status.pan[i], m_panPos[i]);
        if (status.mute[i] != m_mute[i]) {
            m_mute[i] = status.mute[i];
            changed = true;
        }
    }
    // InitDialogHandler does not fill the m_shown copies, so the first notification rewrites all
    // four fields whatever their values.
    const bool first = !m_shownValid;
    m_shownValid = true;
    if (first || status.sampleRate != m_shownRate) {
        m_shownRate = status.sampleRate;
        ShowRate(status.sampleRate);
        changed = true;
    }
    if (first || status.wordLength24 != m_shownWordLength) {
        m_shownWordLength = status.wordLength24;
        ShowResolution(status.wordLength24);
        changed = true;
    }
    if (first || status.digitalInput != m_shownClockSource) {
        m_shownClockSource = status.digitalInput;
        ShowClockSource(status.digitalInput);
        changed = true;
    }
    if (first || status.digitalStatus != m_shownStatus) {
        m_shownStatus = status.digitalStatus;
        ShowLamps(status.digitalStatus);
        changed = true;
    }
    if (changed) UpdateData(FALSE);
    return 0;
}

void CMyPropertyPage1::PaintHandler() {
    // Draws nothing, but the pair marks the window as painted; otherwise WM_PAINT would keep
    // arriving.
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}

void CMyPropertyPage1::DestroyHandler() {
    CWnd::OnDestroy();
    DWORD bytes = 0;
    // The device handle is still open here, because ShowControlPanel closes it after DoModal
    // returns. The driver lets go of the event before the worker stops, and the event itself lasts
    // until the destructor.
    DeviceIoControl(g_hDevice, IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, nullptr, 0, nullptr, 0, &bytes, nullptr);
    // The worker is joined here, so nothing of it outlives the window it posts to.
    SetEvent(m_stopEvent);
    if (m_worker) {
        WaitForSingleObject(m_worker, INFINITE);
        CloseHandle(m_worker);
        // Cleared so that the destructor does not wait on a closed handle.
        m_worker = nullptr;
    }
    StopSaveBlink();
    m_saveArmed = 0;
    m_greenLamp.DeleteObject();
    m_redLamp.DeleteObject();
}
