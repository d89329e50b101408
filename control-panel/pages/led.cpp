/*
 * Composes a lamp off screen from a cell of the sprite sheet and the pixels already in the window,
 * then copies it over in one blit. SetState draws at once and OnPaint redraws from the stored
 * state. Both go through Draw, which takes the cell from its arguments, not from the members.
 */
#include "control-panel/pages/led.h"

#include "control-panel/resources/resource_ids.h"

BEGIN_MESSAGE_MAP(CLed, CStatic)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CLed::CLed() {
    m_sprites.LoadBitmap(IDB_LED_SPRITES);
}

CLed::~CLed() {
    m_sprites.DeleteObject();
}

void CLed::SetState(int row, int column, int extraRowOffset) {
    m_row = row;
    m_column = column;
    m_extraRowOffset = extraRowOffset;
    // Before the page's data exchange has given the lamp its window there is nothing to draw on.
    if (!m_hWnd || !::IsWindow(m_hWnd)) return;
    CClientDC dc(this);
    Draw(&dc, row, column, extraRowOffset);
}

void CLed::Draw(CDC* dc, int row, int column, int extraRowOffset) {
    if (!dc || !m_sprites.GetSafeHandle()) return;
    RECT client{};
    GetClientRect(&client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    int left = 0, top = 0;
    if (width >= LED_SIZE && height >= LED_SIZE) {
        left = (width - LED_SIZE) / 2;
        top = (height - LED_SIZE) / 2;
    }
    // The column is a cell index but the row is already in pixels: LED_COL_GREY (2) with
    // LED_ROW_GREEN (16) gives the cell at 32, 16.
    const int cellX = column * LED_SIZE, cellY = row + extraRowOffset;

    CBitmap mask, work;
    mask.CreateBitmap(LED_SIZE, LED_SIZE, 1, 1, nullptr);
    work.CreateCompatibleBitmap(dc, LED_SIZE, LED_SIZE);
    CDC spriteDc, maskDc, workDc;
    spriteDc.CreateCompatibleDC(dc);
    maskDc.CreateCompatibleDC(dc);
    workDc.CreateCompatibleDC(dc);
    HGDIOBJ oldSprite = spriteDc.SelectObject(m_sprites.GetSafeHandle());
    HGDIOBJ oldMask = maskDc.SelectObject(mask.GetSafeHandle());
    HGDIOBJ oldWork = workDc.SelectObject(work.GetSafeHandle());

    // The background under the lamp, then the mask: 1 where the cell is magenta.
    workDc.BitBlt(0, 0, LED_SIZE, LED_SIZE, dc, left, top, SRCCOPY);
    COLORREF previous = spriteDc.SetBkColor(RGB(255, 0, 255));
    maskDc.BitBlt(0, 0, LED_SIZE, LED_SIZE, &spriteDc, cellX, cellY, SRCCOPY);
    // Going from 1-bit to colour, a 1 becomes the target's background colour and a 0 its text
    // colour. White and black, a new DC's defaults, make the AND below keep or clear.
    workDc.SetBkColor(previous);
    // Inverted twice by the cell where the mask is 1, the background stays; elsewhere the lamp remains.
    workDc.BitBlt(0, 0, LED_SIZE, LED_SIZE, &spriteDc, cellX, cellY, SRCINVERT);
    workDc.BitBlt(0, 0, LED_SIZE, LED_SIZE, &maskDc, 0, 0, SRCAND);
    workDc.BitBlt(0, 0, LED_SIZE, LED_SIZE, &spriteDc, cellX, cellY, SRCINVERT);
    dc->BitBlt(left, top, LED_SIZE, LED_SIZE, &workDc, 0, 0, SRCCOPY);

    // GDI does not delete a bitmap that is still selected into a DC, so the old ones go back
    // first.
    spriteDc.SelectObject(oldSprite);
    maskDc.SelectObject(oldMask);
    workDc.SelectObject(oldWork);
    spriteDc.DeleteDC();
    maskDc.DeleteDC();
    workDc.DeleteDC();
    mask.DeleteObject();
    work.DeleteObject();
}

void CLed::OnPaint() {
    CPaintDC dc(this);
    Draw(&dc, m_row, m_column, m_extraRowOffset);
}

// Claiming the erase keeps the present pixels, which Draw reads as the lamp's background.
BOOL CLed::OnEraseBkgnd(CDC*) {
    return TRUE;
}
