// Modal property sheets on a UI thread, driven as a user drives them: the pages' activation order,
// OK, Escape and the close box, the button row, message maps and data exchange with each control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/ui/screen.h"
#include "tests/ui/ui_fixture.h"

namespace {

using namespace plat::test;
using plat::ui::Click;

constexpr UINT WM_TEST_PING = WM_USER + 50;

// Points at the running SheetTest's log_ and is null between tests, when Log drops its text. The
// pages write through it on the UI thread; the tests read the log after Settle or once that thread
// has ended.
std::vector<std::string>* g_log = nullptr;
void Log(const std::string& s) {
    if (g_log) g_log->push_back(s);
}

// The members' initial values are what data exchange first puts in the controls, and the message
// handlers record what reached them for the tests to compare.
class FirstPage : public CPropertyPage {
  public:
    FirstPage() : CPropertyPage(IDD_TEST_FIRST) {}
    int list = 1;
    int radio = 2;
    int check = 1;
    int slider = 40;
    CString text = "48000";
    CSliderCtrl levelCtrl;
    CStatic lamp;
    std::vector<UINT> buttons;
    std::vector<std::pair<UINT, UINT>> scrolls;  // id, position
    LRESULT pinged = 0;

    BOOL OnSetActive() override {
        Log("first: set active");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        Log("first: kill active");
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        Log("first: apply");
        return CPropertyPage::OnApply();
    }
    void OnReset() override { Log("first: reset"); }

  protected:
    // Runs in both directions: UpdateData(TRUE) copies controls to members, UpdateData(FALSE) the
    // reverse. DDV_MaxChars directly follows the DDX_Text of the same value, as a validation must;
    // "48000" has exactly the five characters allowed.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_TEST_LEVEL, levelCtrl);
        DDX_Control(dx, IDC_TEST_LAMP, lamp);
        DDX_CBIndex(dx, IDC_TEST_LIST, list);
        DDX_Radio(dx, IDC_TEST_RADIO_A, radio);
        DDX_Check(dx, IDC_TEST_CHECK, check);
        DDX_Slider(dx, IDC_TEST_SLIDER, slider);
        DDX_Text(dx, IDC_TEST_TEXT, text);
        DDV_MaxChars(dx, text, 5);
    }
    BOOL OnInitDialog() override {
        // The base call comes first because its data exchange attaches levelCtrl to the trackbar,
        // which SetRange and SetTicFreq need. CancelToClose then turns the sheet's Cancel into
        // "Close", which the button row test looks for.
        CPropertyPage::OnInitDialog();
        levelCtrl.SetRange(0, 255);
        levelCtrl.SetTicFreq(32);
        CancelToClose();
        return TRUE;
    }
    void OnButton(UINT id) { buttons.push_back(id); }
    void OnCheck() {
        // Takes all the exchanged controls, not just the check box, so a click here also brings
        // the list, radio and slider members up to date.
        UpdateData(TRUE);
        Log("check " + std::to_string(check));
    }
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
        // A slider can also send tracking and end codes; keeping the final thumb position alone
        // leaves one entry for a move.
        if (code == TB_THUMBPOSITION) scrolls.emplace_back(bar->GetDlgCtrlID(), pos);
        CPropertyPage::OnHScroll(code, pos, bar);
    }
    LRESULT OnPing(WPARAM w, LPARAM l) {
        pinged = static_cast<LRESULT>(w + l);
        // 77 is unrelated to the arguments, so a sender that gets it knows it holds this handler's
        // return value; the sum goes to pinged.
        return 77;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(FirstPage, CPropertyPage)
ON_COMMAND_RANGE(IDC_TEST_BUTTON1, IDC_TEST_BUTTON2, &FirstPage::OnButton)
ON_BN_CLICKED(IDC_TEST_CHECK, &FirstPage::OnCheck)
ON_WM_HSCROLL()
ON_MESSAGE(WM_TEST_PING, &FirstPage::OnPing)
END_MESSAGE_MAP()

class SecondPage : public CPropertyPage {
  public:
    SecondPage() : CPropertyPage(IDD_TEST_SECOND) {}
    CSpinButtonCtrl spin;
    std::vector<std::string> edits;

    // The base class is not called here, nor in OnKillActive and OnApply: the page has no values
    // to exchange, only a control to bind at initialisation. TRUE from OnKillActive lets the user
    // leave the page.
    BOOL OnSetActive() override {
        Log("second: set active");
        return TRUE;
    }
    BOOL OnKillActive() override {
        Log("second: kill active");
        return TRUE;
    }
    BOOL OnApply() override {
        Log("second: apply");
        return TRUE;
    }
    void OnReset() override { Log("second: reset"); }

  protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_TEST_SPIN, spin); }
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        // The range goes in before the position, so that 440 is judged against 430 to 450. As the
        // up-down writes its buddy, SetPos also fires the edit's change notification, which makes
        // the first entry in edits.
        spin.SetRange(430, 450);
        spin.SetPos(440);
        return TRUE;
    }
    void OnChangeEdit() {
        CString s;
        GetDlgItem(IDC_TEST_EDIT)->GetWindowText(s);
        edits.push_back(s.Str());
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SecondPage, CPropertyPage)
ON_EN_CHANGE(IDC_TEST_EDIT, &SecondPage::OnChangeEdit)
END_MESSAGE_MAP()

class TestSheet : public CPropertySheet {
    DECLARE_DYNAMIC(TestSheet)
  public:
    // The sheet is given pointers to its own members, so the pages live as long as it does. The
    // AddPage order sets the indexes: 0 is first and 1 is second, for SetActivePage and for the
    // tab control alike.
    TestSheet() : CPropertySheet(IDS_TEST_CAPTION) {
        AddPage(&first);
        AddPage(&second);
    }
    FirstPage first;
    SecondPage second;
    int applied = 0;

  protected:
    void OnApplyNow() { ++applied; }
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(TestSheet, CPropertySheet)
BEGIN_MESSAGE_MAP(TestSheet, CPropertySheet)
ON_COMMAND(ID_APPLY_NOW, &TestSheet::OnApplyNow)
END_MESSAGE_MAP()

class SheetTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        g_log = &log_;
        sheet_ = std::make_unique<TestSheet>();  // its caption and pages come from the resources
    }
    void TearDown() override {
        // The base teardown runs first, since it closes the sheet and waits for the UI thread,
        // which may still be inside DoModal and logging; sheet_ and g_log may go only after that.
        UiTest::TearDown();
        sheet_.reset();
        g_log = nullptr;
    }

    // Runs the sheet modally on the UI thread and waits until it shows.
    HWND Open(int startPage = 0, DWORD flags = 0) {
        // The page and flags must be set before DoModal uses them. result_ is written when DoModal
        // returns, so it means something only once UiThreadEnded is true.
        sheet_->SetActivePage(startPage);
        sheet_->m_psh.dwFlags |= flags;
        StartUiThread([this] { result_ = sheet_->DoModal(); });
        return WaitForWindow("Test Sheet");
    }
    HWND Item(CWnd& page, int id) { return ::GetDlgItem(page.m_hWnd, id); }
    std::string Text(HWND w) {
        char buffer[64] = {};
        GetWindowTextA(w, buffer, sizeof buffer);
        return buffer;
    }

    std::vector<std::string> log_;
    std::unique_ptr<TestSheet> sheet_;
    INT_PTR result_ = 0;
};

TEST_F(SheetTest, TheStartPageIsActivatedAloneAndATabSwitchAsksTheOldPageFirst) {
    HWND sheet = Open(1);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(log_, (std::vector<std::string>{"second: set active"}));
    EXPECT_EQ(sheet_->first.m_hWnd, nullptr);  // made when first shown
    plat::ui::SelectItem(reinterpret_cast<HWND>(::SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0)), 0);
    Settle();
    EXPECT_EQ(log_,
              (std::vector<std::string>{"second: set active", "second: kill active", "first: set active"}));
    EXPECT_TRUE(IsWindowVisible(sheet_->first.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(sheet_->second.m_hWnd));
    EXPECT_TRUE(IsWindowEnabled(sheet_->GetSafeHwnd()));
}

// One way of closing the sheet: act performs it and must return true, result is what DoModal has
// to return, and tail is what the log has to gain after "first: set active".
struct EndCase {
    const char* name;
    bool (*act)(HWND sheet);
    INT_PTR result;
    std::vector<std::string> tail;
};

TEST_F(SheetTest, OkAppliesEveryMadePageWhileEscapeAndTheCloseBoxResetThem) {
    const EndCase cases[] = {
        {"OK",
         [](HWND s) { return Click(GetDlgItem(s, IDOK)); },
         IDOK,
         {"first: kill active", "first: apply"}},
        {"Escape", [](HWND s) { return plat::ui::PressKey(s, VK_ESCAPE); }, IDCANCEL, {"first: reset"}},
        {"close box", [](HWND s) { return plat::ui::PressCloseBox(s); }, IDCANCEL, {"first: reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        HWND sheet = Open(0);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(c.act(sheet));
        ASSERT_TRUE(plat::RunUntil([&] { return UiThreadEnded(); }, std::chrono::seconds(1)));
        EXPECT_EQ(result_, c.result);
        std::vector<std::string> expected{"first: set active"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log_, expected);  // the second page was never made, so it hears nothing
        EXPECT_FALSE(IsWindow(sheet));
        EXPECT_EQ(sheet_->first.m_hWnd, nullptr);
        // Gives the next case a fresh process and sheet. The base versions are enough because
        // g_log still points at log_, which is cleared at the top of the loop. The last round
        // leaves a fixture ready for the ordinary TearDown.
        UiTest::TearDown();
        UiTest::SetUp();
        sheet_ = std::make_unique<TestSheet>();
    }
}

TEST_F(SheetTest, WithoutApplyNowTheSheetShowsOkAndTheClosedCancel) {
    HWND sheet = Open(0, PSH_NOAPPLYNOW);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Text(GetDlgItem(sheet, IDOK)), "OK");
    EXPECT_EQ(Text(GetDlgItem(sheet, IDCANCEL)), "Close");  // the first page's PSM_CANCELTOCLOSE
    EXPECT_EQ(GetDlgItem(sheet, ID_APPLY_NOW), nullptr);
    // ID_APPLY_NOW from elsewhere still reaches the sheet's map.
    PostMessageA(sheet, WM_COMMAND, ID_APPLY_NOW, 0);
    Settle();
    EXPECT_EQ(sheet_->applied, 1);
}

TEST_F(SheetTest, MessageMapsRouteCommandRangesUserMessagesAndScrolls) {
    HWND sheet = Open(0);
    ASSERT_NE(sheet, nullptr);
    auto& page = sheet_->first;
    Click(Item(page, IDC_TEST_BUTTON2));
    Click(Item(page, IDC_TEST_BUTTON1));
    plat::ui::MoveSlider(Item(page, IDC_TEST_SLIDER), 77);
    Settle();
    EXPECT_EQ(page.buttons, (std::vector<UINT>{IDC_TEST_BUTTON2, IDC_TEST_BUTTON1}));
    EXPECT_EQ(page.scrolls, (std::vector<std::pair<UINT, UINT>>{{IDC_TEST_SLIDER, 77}}));
    // A user message sent from another thread is answered by the UI thread's handler.
    EXPECT_EQ(SendMessageA(page.m_hWnd, WM_TEST_PING, 3, 4), 77);
    EXPECT_EQ(page.pinged, 7);
}

TEST_F(SheetTest, DataExchangeShowsTheMembersAndTakesWhatTheUserChanged) {
    HWND sheet = Open(0);
    ASSERT_NE(sheet, nullptr);
    auto& page = sheet_->first;
    // Shown at initialisation.
    EXPECT_EQ(SendMessageA(Item(page, IDC_TEST_LIST), CB_GETCURSEL, 0, 0), 1);
    // radio counts the buttons from zero within the group that starts at IDC_TEST_RADIO_A, so the
    // initial 2 is IDC_TEST_RADIO_C.
    EXPECT_EQ(IsDlgButtonChecked(page.m_hWnd, IDC_TEST_RADIO_C), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page.m_hWnd, IDC_TEST_CHECK), BST_CHECKED);
    EXPECT_EQ(SendMessageA(Item(page, IDC_TEST_SLIDER), TBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(Text(Item(page, IDC_TEST_TEXT)), "48000");
    EXPECT_EQ(page.levelCtrl.GetRangeMax(), 255);  // bound to its control
    // The user acts; the handler takes the controls.
    plat::ui::SelectItem(Item(page, IDC_TEST_LIST), 0);
    Click(Item(page, IDC_TEST_RADIO_A));
    plat::ui::MoveSlider(Item(page, IDC_TEST_SLIDER), 90);
    // This click comes last because OnCheck triggers the exchange: the earlier changes to list,
    // radio and slider reach the members through it. The box started at 1, so the click clears it
    // and logs "check 0".
    Click(Item(page, IDC_TEST_CHECK));
    Settle();
    EXPECT_EQ(log_.back(), "check 0");
    EXPECT_EQ(page.list, 0);
    EXPECT_EQ(page.radio, 0);
    EXPECT_EQ(page.slider, 90);
    EXPECT_EQ(IsDlgButtonChecked(page.m_hWnd, IDC_TEST_RADIO_C), BST_UNCHECKED);  // the group's others go out
}

TEST_F(SheetTest, ValuesWithoutAnEntryShowNothingSelected) {
    // Set before Open, as the exchange happens when the page is initialised. The list has entries
    // 0 and 1 and the radio group indexes 0 to 2, so 2 and 3 lie one past the end; 5 is none of
    // the check box states 0 to 2.
    sheet_->first.list = 2;
    sheet_->first.radio = 3;
    sheet_->first.check = 5;
    HWND sheet = Open(0);
    ASSERT_NE(sheet, nullptr);
    auto& page = sheet_->first;
    EXPECT_EQ(SendMessageA(Item(page, IDC_TEST_LIST), CB_GETCURSEL, 0, 0), CB_ERR);
    for (int id : {IDC_TEST_RADIO_A, IDC_TEST_RADIO_B, IDC_TEST_RADIO_C})
        EXPECT_EQ(IsDlgButtonChecked(page.m_hWnd, id), BST_UNCHECKED) << id;
    EXPECT_EQ(IsDlgButtonChecked(page.m_hWnd, IDC_TEST_CHECK), BST_UNCHECKED);
}

TEST_F(SheetTest, TheUpDownWritesItsBuddyAndFollowsTheArrowKeysWithinItsRange) {
    HWND sheet = Open(1);
    ASSERT_NE(sheet, nullptr);
    auto& page = sheet_->second;
    HWND edit = Item(page, IDC_TEST_EDIT);
    EXPECT_EQ(Text(edit), "440");
    EXPECT_EQ(page.edits, (std::vector<std::string>{"440"}));
    // The key steps 440 to 441; twenty more would give 461, so the position stops at 450. The
    // later -25 would give 425 and stops at 430.
    plat::ui::PressKey(edit, VK_UP);
    plat::ui::Spin(Item(page, IDC_TEST_SPIN), 20);  // stops at the top of the range
    Settle();
    EXPECT_EQ(Text(edit), "450");
    EXPECT_EQ(page.spin.GetPos(), 450);
    plat::ui::Spin(Item(page, IDC_TEST_SPIN), -25);
    Settle();
    EXPECT_EQ(page.spin.GetPos(), 430);
    // Read-only: typing changes nothing.
    plat::ui::TypeText(edit, "9");
    Settle();
    EXPECT_EQ(Text(edit), "430");
    RECT er, sr;
    GetWindowRect(edit, &er);
    GetWindowRect(Item(page, IDC_TEST_SPIN), &sr);
    EXPECT_EQ(sr.left, er.right - 2);  // aligned to the buddy's right
}

TEST_F(SheetTest, RuntimeClassesKnowTheirBases) {
    EXPECT_TRUE(sheet_->IsKindOf(RUNTIME_CLASS(CPropertySheet)));
    EXPECT_TRUE(sheet_->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(sheet_->IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_STREQ(sheet_->GetRuntimeClass()->m_lpszClassName, "TestSheet");
    // CreateObject allocates, so the test owns the result and deletes it through CObject's virtual
    // destructor.
    CObject* made = RUNTIME_CLASS(CWnd)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
    delete made;
    EXPECT_EQ(RUNTIME_CLASS(CDialog)->CreateObject(), nullptr);  // not dynamically creatable
}

}  // namespace
