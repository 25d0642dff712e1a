// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemColors.h"

#include <QFont>
#include <QImage>
#include <QString>

class QPalette;

// The picture button's face as a pure function of what it shows: the control gathers its state into
// a ButtonFace and paints the image PaintButtonFace returns, so every painting rule can be checked
// without a widget.

namespace kw {

// A one-pixel ring along the edge of what is left of the face: lowered has the shadow at the top and
// left and the highlight at the right and bottom, raised the opposite.
enum class FaceBevel
{
    None,
    Lowered,
    Raised,
};

// What the keyboard focus adds to the face; None while the control does not have the focus.
enum class FaceFocus
{
    None,
    DottedRectangle, // every other pixel of a rectangle 2 pixels inside the frame, inverted
    InColor,         // the face is filled with inColor
};

struct ButtonFace
{
    int width = 0;
    int height = 0;

    // Drawn from the edge inwards, outer first; each ring takes one pixel off the face.
    FaceBevel outerBevel = FaceBevel::None;
    FaceBevel innerBevel = FaceBevel::None;
    // The standard push button's frame: two rings from the edge, raised at rest and sunken while the
    // press depth is not 0, drawn over the picture and the caption.
    bool standardFrame = false;

    TColor displayColor = clBtnFace; // the face at rest: the button's colour, or inColor while hovered
    TColor color = clBtnFace;        // the face of a press that the pointer has left
    TColor inColor = cl3DLight;      // the face while pressed, and with the InColor focus

    bool pressed = false;
    int pressCancel = 0; // -1 while a press is held with the pointer outside, else 0

    FaceFocus focus = FaceFocus::None;

    // Drawn through its alpha channel (the control makes its transparent copy); null for none.
    QImage picture;
    // Stretched from 2 pixels inside the top-left corner to 4 pixels before the right and bottom edges.
    bool stretch = false;
    // Positions from the top-left corner: -1 centres, a half pixel rounding to the even neighbour;
    // any other value, negative ones included, is used as it is.
    int pictureLeft = -1;
    int pictureTop = -1;

    // "&" marks the accelerator character, drawn underlined; "&&" shows one "&".
    QString caption;
    QFont font;
    // -1 centres, the fraction dropped toward zero; any other value is used as it is.
    int captionLeft = -1;
    int captionTop = -1;

    // How far the picture and the caption are pushed right and down: 1 for a press, taken back by
    // pressCancel when the pointer has left.
    int PressDepth() const { return (pressed ? 1 : 0) + pressCancel; }
};

// The face as an RGB32 image of face.width x face.height pixels, or a null image when either is 0 or
// less. System colours are taken from `palette` (its Active group, so a disabled button looks the same),
// the caption is drawn in the palette's Active ButtonText colour.
QImage PaintButtonFace(const ButtonFace& face, const QPalette& palette);

} // namespace kw
