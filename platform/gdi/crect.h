// A rectangle in device units: left and top inside, right and bottom outside.
#pragma once

#include "platform/wintypes/wintypes.h"

struct CRect {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;

  CRect() = default;
  CRect(LONG left, LONG top, LONG right, LONG bottom) : left(left), top(top), right(right), bottom(bottom) {}

  // Widths and heights of rectangles from outside may not fit 32 bits, so
  // they are given in 64.
  int64_t Width() const { return int64_t{right} - left; }
  int64_t Height() const { return int64_t{bottom} - top; }
  bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }

  bool operator==(const CRect&) const = default;
};
