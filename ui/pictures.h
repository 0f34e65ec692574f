// The program's pictures, painted in code: the logo (166 x 60), the banner
// of the splash screen and About box (380 x 71), the splash strip (380 x 10,
// orange at both ends and yellow in the middle) and the application icon
// (16 to 256 px). Sizes are in the window's pixels: each picture is painted
// for `ratio` device pixels per pixel (the screens' highest when 0), so it
// stays as sharp as the text around it on a scaled desktop.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

QPixmap logoPicture(qreal ratio = 0);
QPixmap bannerPicture(qreal ratio = 0);
QPixmap stripPicture(qreal ratio = 0);
QIcon applicationIcon();
// The sizes applicationIcon() holds, for the desktop's icon folders.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace ui
