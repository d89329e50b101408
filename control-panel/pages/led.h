// A lamp drawn from the sprite sheet IDB_LED_SPRITES: one 16 x 16 cell, its magenta transparent.
#pragma once

#include "platform/ui/afxwin.h"

constexpr int LED_SIZE = 16;
constexpr int LED_ROW_RED = 0;
constexpr int LED_ROW_GREEN = 16;
constexpr int LED_ROW_YELLOW = 32;
constexpr int LED_ROW_BLUE = 48;
constexpr int LED_ROW_SQUARE = 64;
constexpr int LED_COL_LIT = 0;
constexpr int LED_COL_DARK = 1;
constexpr int LED_COL_GREY = 2;

class CLed : public CStatic {
  public:
    CLed();
    ~CLed() override;

    // Stores the state and draws it at once when the lamp has a window.
    void SetState(int row, int column, int extraRowOffset);
    void Draw(CDC* dc, int row, int column, int extraRowOffset);

    int Row() const { return m_row; }
    int Column() const { return m_column; }

  protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    DECLARE_MESSAGE_MAP()

  private:
    int m_row = LED_ROW_RED;
    int m_column = LED_COL_DARK;
    int m_extraRowOffset = 0;
    CBitmap m_sprites;
};
