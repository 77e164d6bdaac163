#pragma once
// Icons stored in Windows programs and libraries (the icon groups among a PE
// file's resources) and in icon files (.ico), read without the system that
// would load them. Every offset and size taken from the file is checked
// against what the file holds before it is used, and the work done is
// bounded by the file's size, so a damaged or hostile file gives no icon
// rather than a crash or an endless walk.

#include <QByteArray>
#include <QList>

#include <cstdint>

class TStream;

namespace win {

// One image of an icon: the directory fields of an icon file and the image
// itself (a DIB with its mask, or a PNG).
struct TIconImage {
    uint8_t nWidth = 0;  // 0 stands for 256
    uint8_t nHeight = 0; // 0 stands for 256
    uint8_t nColorCount = 0;
    uint16_t nPlanes = 0;
    uint16_t nBitCount = 0;
    uint16_t nResourceId = 0; // the image's resource id in a PE file; 0 in an icon file
    QByteArray Data;
};

// Largest image taken (a 256x256 DIB with 32 bits per pixel is 270 KB) and
// largest sum of the images of one icon.
inline constexpr int64_t kMaxIconImageBytes = 4 * 1024 * 1024;
inline constexpr int64_t kMaxIconBytes = 16 * 1024 * 1024;

// Number of icon groups in a PE file; 0 for a file that is none or is
// damaged.
int CountIconGroups(TStream &p_Stream);

// The images of one icon, the way the system's icon extraction counts them:
// in a PE file, icon group p_nIndex in resource order for p_nIndex >= 0, the
// group with the resource id -p_nIndex for a negative index; an icon file
// has the one icon 0. Images whose resource is missing or damaged are left
// out. False when no image is left.
bool ReadIcon(TStream &p_Stream, int p_nIndex, QList<TIconImage> &v_Images);

// The bytes of an icon file holding the images, in their order.
QByteArray IconFileBytes(const QList<TIconImage> &p_Images);

} // namespace win
