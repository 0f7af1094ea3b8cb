// The wizard's pictures, drawn in code: the banner at the top of the blue pages and the 24 x 24
// images of the page buttons.
#pragma once

#include <QPixmap>

namespace mendora::wizardart {

// The banner (resource 156): 1024 x 163.
constexpr int kBannerWidth = 1024;
constexpr int kBannerHeight = 163;
QPixmap Banner();

// Button images by resource number: 205 back, 206 next, 210 finish, 212 stop; 24 x 24 each.
enum ButtonImage { ImageBack = 205, ImageNext = 206, ImageFinish = 210, ImageStop = 212 };
constexpr int kButtonImageSize = 24;
QPixmap ButtonPicture(int image);

} // namespace mendora::wizardart
