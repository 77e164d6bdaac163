#include "platform/IconResources.h"

#include "platform/Stream.h"

#include <QHash>

#include <algorithm>
#include <exception>
#include <optional>

namespace win {

namespace {

constexpr uint16_t RT_ICON = 3;
constexpr uint16_t RT_GROUP_ICON = 14;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr int kMaxSections = 96; // the format's own limit
constexpr int64_t kMaxDirectoryEntries = 0xFFFF * 2;
// Directory entries one lookup may read in all. Entries of a group may all
// name one icon whose directory is huge, or directories may overlap, so the
// entries of each directory alone do not bound the work; a real program's
// tree has a few hundred.
constexpr int64_t kMaxEntriesVisited = 1 << 20;

uint16_t U16(const QByteArray &p_b, qsizetype p_at)
{
    return uint16_t(uint8_t(p_b[p_at]) | uint8_t(p_b[p_at + 1]) << 8);
}

uint32_t U32(const QByteArray &p_b, qsizetype p_at)
{
    return uint32_t(U16(p_b, p_at)) | uint32_t(U16(p_b, p_at + 2)) << 16;
}

void Put16(QByteArray &v_b, uint16_t p_n)
{
    v_b += char(p_n & 0xFF);
    v_b += char(p_n >> 8);
}

void Put32(QByteArray &v_b, uint32_t p_n)
{
    Put16(v_b, uint16_t(p_n & 0xFFFF));
    Put16(v_b, uint16_t(p_n >> 16));
}

// The first eight bytes of an image's entry, alike in a group and in an
// icon file.
TIconImage ImageFields(const QByteArray &p_Dir, qsizetype p_at)
{
    TIconImage image;
    image.nWidth = uint8_t(p_Dir[p_at]);
    image.nHeight = uint8_t(p_Dir[p_at + 1]);
    image.nColorCount = uint8_t(p_Dir[p_at + 2]);
    image.nPlanes = U16(p_Dir, p_at + 4);
    image.nBitCount = U16(p_Dir, p_at + 6);
    return image;
}

// Reads whole ranges of the stream, refusing any range the stream does not
// hold.
class TReader
{
public:
    explicit TReader(TStream &p_Stream) : f_Stream(p_Stream), f_nSize(p_Stream.Size()) {}

    int64_t Size() const { return f_nSize; }

    bool Read(int64_t p_nOffset, int64_t p_nCount, QByteArray &v_Bytes)
    {
        if (p_nOffset < 0 || p_nCount < 0 || p_nOffset > f_nSize || p_nCount > f_nSize - p_nOffset)
            return false;
        v_Bytes.resize(qsizetype(p_nCount));
        f_Stream.Seek(p_nOffset, soBeginning);
        f_Stream.ReadBuffer(v_Bytes.data(), p_nCount);
        return true;
    }

private:
    TStream &f_Stream;
    int64_t f_nSize;
};

struct TSection {
    uint32_t nVirtualAddress = 0;
    uint32_t nRawSize = 0;
    uint32_t nRawOffset = 0;
};

struct TResourceEntry {
    bool bNamed = false;
    uint32_t nId = 0;
    bool bDirectory = false;
    uint32_t nOffset = 0; // from the start of the resource tree
};

// The resource tree of a PE file: directory offsets count from its start and
// must stay inside the section that holds it; data entries give addresses
// that any section may hold.
class TPeResources
{
public:
    explicit TPeResources(TReader &p_Reader) : f_Reader(p_Reader) {}

    bool Open()
    {
        QByteArray b;
        if (!f_Reader.Read(0, 64, b) || b[0] != 'M' || b[1] != 'Z')
            return false;
        const int64_t pe = U32(b, 0x3C);
        if (!f_Reader.Read(pe, 24, b) || !b.startsWith(QByteArray("PE\0\0", 4)))
            return false;
        const int sections = U16(b, 6);
        const int64_t optionalSize = U16(b, 20);
        if (sections == 0 || sections > kMaxSections)
            return false;
        QByteArray optional;
        if (!f_Reader.Read(pe + 24, optionalSize, optional) || optionalSize < 2)
            return false;
        // The data directories follow the optional header's fixed part,
        // whose length depends on 32 or 64 bit; the resources are entry 2.
        const uint16_t magic = U16(optional, 0);
        const qsizetype countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : -1;
        if (countAt < 0 || optional.size() < countAt + 4 + 3 * 8 || U32(optional, countAt) < 3)
            return false;
        const uint32_t resourceRva = U32(optional, countAt + 4 + 2 * 8);
        QByteArray table;
        if (resourceRva == 0 || !f_Reader.Read(pe + 24 + optionalSize, int64_t(sections) * 40, table))
            return false;
        for (int i = 0; i < sections; ++i) {
            TSection s;
            s.nVirtualAddress = U32(table, i * 40 + 12);
            s.nRawSize = U32(table, i * 40 + 16);
            s.nRawOffset = U32(table, i * 40 + 20);
            f_Sections.append(s);
        }
        const std::optional<int64_t> root = FileOffset(resourceRva, 16, &f_nTreeEnd);
        if (!root)
            return false;
        f_nTree = *root;
        return true;
    }

    // The entries of the directory at p_nOffset of the tree.
    bool Directory(uint32_t p_nOffset, QList<TResourceEntry> &v_Entries)
    {
        v_Entries.clear();
        QByteArray head;
        if (!ReadTree(p_nOffset, 16, head))
            return false;
        const int64_t count = int64_t(U16(head, 12)) + U16(head, 14);
        if (count > kMaxDirectoryEntries || count >= f_nBudget)
            return false;
        f_nBudget -= count + 1;
        QByteArray b;
        if (!ReadTree(int64_t(p_nOffset) + 16, count * 8, b))
            return false;
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t name = U32(b, qsizetype(i * 8));
            const uint32_t target = U32(b, qsizetype(i * 8 + 4));
            TResourceEntry e;
            e.bNamed = (name & kSubdirectory) != 0;
            e.nId = e.bNamed ? 0 : name & 0xFFFF;
            e.bDirectory = (target & kSubdirectory) != 0;
            e.nOffset = target & ~kSubdirectory;
            v_Entries.append(e);
        }
        return true;
    }

    // The subdirectories of a resource type, in the tree's order.
    bool TypeDirectory(uint16_t p_nType, QList<TResourceEntry> &v_Names)
    {
        QList<TResourceEntry> types;
        if (!Directory(0, types))
            return false;
        const auto it = std::find_if(types.cbegin(), types.cend(), [&](const TResourceEntry &e) {
            return !e.bNamed && e.nId == p_nType && e.bDirectory;
        });
        if (it == types.cend() || !Directory(it->nOffset, v_Names))
            return false;
        v_Names.removeIf([](const TResourceEntry &e) { return !e.bDirectory; });
        return true;
    }

    // The data of a named resource: of its languages, the first.
    bool Data(const TResourceEntry &p_Name, int64_t p_nLimit, QByteArray &v_Data)
    {
        QList<TResourceEntry> languages;
        if (!Directory(p_Name.nOffset, languages))
            return false;
        const auto it = std::find_if(languages.cbegin(), languages.cend(),
                                     [](const TResourceEntry &e) { return !e.bDirectory; });
        QByteArray entry;
        if (it == languages.cend() || !ReadTree(it->nOffset, 16, entry))
            return false;
        const uint32_t size = U32(entry, 4);
        if (size > p_nLimit)
            return false;
        const std::optional<int64_t> at = FileOffset(U32(entry, 0), size, nullptr);
        return at && f_Reader.Read(*at, size, v_Data);
    }

private:
    // The file offset of p_nCount bytes at a relative virtual address, when
    // one section's data in the file holds them all; v_pEnd receives the end
    // of that section's data.
    std::optional<int64_t> FileOffset(uint32_t p_nRva, int64_t p_nCount, int64_t *v_pEnd) const
    {
        for (const TSection &s : f_Sections) {
            const int64_t end = std::min<int64_t>(int64_t(s.nRawOffset) + s.nRawSize, f_Reader.Size());
            const int64_t inside = int64_t(p_nRva) - s.nVirtualAddress;
            if (inside < 0 || inside >= s.nRawSize)
                continue;
            const int64_t at = int64_t(s.nRawOffset) + inside;
            if (at + p_nCount > end)
                return std::nullopt;
            if (v_pEnd)
                *v_pEnd = end;
            return at;
        }
        return std::nullopt;
    }

    bool ReadTree(int64_t p_nOffset, int64_t p_nCount, QByteArray &v_Bytes)
    {
        if (p_nCount > f_nTreeEnd - f_nTree || p_nOffset > f_nTreeEnd - f_nTree - p_nCount)
            return false;
        return f_Reader.Read(f_nTree + p_nOffset, p_nCount, v_Bytes);
    }

    TReader &f_Reader;
    QList<TSection> f_Sections;
    int64_t f_nTree = 0;
    int64_t f_nTreeEnd = 0;
    int64_t f_nBudget = kMaxEntriesVisited;
};

bool ReadGroup(TPeResources &p_Pe, int p_nIndex, QList<TIconImage> &v_Images)
{
    QList<TResourceEntry> groups;
    if (!p_Pe.TypeDirectory(RT_GROUP_ICON, groups))
        return false;
    const TResourceEntry *group = nullptr;
    if (p_nIndex >= 0) {
        if (p_nIndex < groups.size())
            group = &groups[p_nIndex];
    } else if (int64_t(p_nIndex) >= -0xFFFF) {
        const uint32_t id = uint32_t(-int64_t(p_nIndex));
        for (const TResourceEntry &e : std::as_const(groups)) {
            if (!e.bNamed && e.nId == id) {
                group = &e;
                break;
            }
        }
    }
    QByteArray dir;
    // A group entry takes 14 bytes, so a group holds at most 65535 of them.
    if (!group || !p_Pe.Data(*group, 6 + 14 * 0xFFFF, dir) || dir.size() < 6 || U16(dir, 0) != 0
        || U16(dir, 2) != 1)
        return false;
    const qsizetype count = std::min<qsizetype>(U16(dir, 4), (dir.size() - 6) / 14);

    QList<TResourceEntry> icons;
    p_Pe.TypeDirectory(RT_ICON, icons);
    QHash<uint32_t, TResourceEntry> byId;
    for (const TResourceEntry &e : std::as_const(icons)) {
        if (!e.bNamed && !byId.contains(e.nId))
            byId.insert(e.nId, e);
    }
    int64_t total = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = 6 + i * 14;
        TIconImage image = ImageFields(dir, at);
        image.nResourceId = U16(dir, at + 12);
        const auto it = byId.constFind(image.nResourceId);
        if (it == byId.cend())
            continue;
        if (!p_Pe.Data(*it, std::min(kMaxIconImageBytes, kMaxIconBytes - total), image.Data) || image.Data.isEmpty())
            continue;
        total += image.Data.size();
        v_Images.append(image);
    }
    return !v_Images.isEmpty();
}

// An icon file: a directory of 16-byte entries, each pointing at its image.
bool ReadIconFile(TReader &p_Reader, QList<TIconImage> &v_Images)
{
    QByteArray head;
    if (!p_Reader.Read(0, 6, head) || U16(head, 0) != 0 || U16(head, 2) != 1)
        return false;
    const int count = U16(head, 4);
    QByteArray dir;
    if (count == 0 || !p_Reader.Read(6, int64_t(count) * 16, dir))
        return false;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(i) * 16;
        TIconImage image = ImageFields(dir, at);
        const int64_t size = U32(dir, at + 8);
        if (size == 0 || size > kMaxIconImageBytes || size > kMaxIconBytes - total
            || !p_Reader.Read(U32(dir, at + 12), size, image.Data))
            continue;
        total += size;
        v_Images.append(image);
    }
    return !v_Images.isEmpty();
}

bool IsPeFile(TReader &p_Reader)
{
    QByteArray magic;
    return p_Reader.Read(0, 2, magic) && magic == "MZ";
}

} // namespace

int CountIconGroups(TStream &p_Stream)
{
    try {
        TReader reader(p_Stream);
        TPeResources pe(reader);
        QList<TResourceEntry> groups;
        if (!pe.Open() || !pe.TypeDirectory(RT_GROUP_ICON, groups))
            return 0;
        return int(groups.size());
    } catch (const std::exception &) {
        // A stream that fails while read holds no icon we could show.
        return 0;
    }
}

bool ReadIcon(TStream &p_Stream, int p_nIndex, QList<TIconImage> &v_Images)
{
    v_Images.clear();
    try {
        TReader reader(p_Stream);
        if (IsPeFile(reader)) {
            TPeResources pe(reader);
            return pe.Open() && ReadGroup(pe, p_nIndex, v_Images);
        }
        return p_nIndex == 0 && ReadIconFile(reader, v_Images);
    } catch (const std::exception &) {
        // As above: a failing stream gives no icon.
        v_Images.clear();
        return false;
    }
}

QByteArray IconFileBytes(const QList<TIconImage> &p_Images)
{
    QByteArray b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, uint16_t(p_Images.size()));
    uint32_t offset = uint32_t(6 + 16 * p_Images.size());
    for (const TIconImage &image : p_Images) {
        b += char(image.nWidth);
        b += char(image.nHeight);
        b += char(image.nColorCount);
        b += char(0);
        Put16(b, image.nPlanes);
        Put16(b, image.nBitCount);
        Put32(b, uint32_t(image.Data.size()));
        Put32(b, offset);
        offset += uint32_t(image.Data.size());
    }
    for (const TIconImage &image : p_Images)
        b += image.Data;
    return b;
}

} // namespace win
