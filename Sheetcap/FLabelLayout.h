#pragma once
// Where the flat label's text sits inside its control, computed without a
// widget. Sizes are in twips (1/1440 inch, 15 to a pixel at 96 dots per
// inch), the unit the control's layout rule is stated in; the widget maps the
// result to pixels.

namespace Sheetcap {

constexpr double kTwipsPerPixel = 15.0;
// The label's design height: one line of 9-point text.
constexpr double kDesignLabelHeightTwips = 180.0;

struct LabelGeometry {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// The label spans the control's width and keeps its own height, centred
// vertically (so it may stick out of a control lower than itself).
LabelGeometry layoutLabel(double controlWidth, double controlHeight, double labelHeight);

}  // namespace Sheetcap
