/*
 * Centres vertically: control height 300, label 180 gives top 60, left 0.
 */
#include "FLabelLayout.h"

namespace Sheetcap {

LabelGeometry layoutLabel(double controlWidth, double controlHeight, double labelHeight)
{
    return {0.0, (controlHeight - labelHeight) / 2.0, controlWidth, labelHeight};
}

}  // namespace Sheetcap
