/*
 * Hands out image-list indexes for files and folders by path, caching desktop icons so that each
 * desktop icon is stored once per list. Every lookup goes through query(), which asks the current
 * IShellIconSource for an icon name and turns that name into a process-wide system index through
 * SystemIconIndex. FileIcon and DirIcon first run a once-per-process probe that records the system
 * indexes of a plain folder and of a file without an icon of its own, so such results fall back to
 * the list's default images. Per-list caches map system indexes and lower-cased extensions to
 * image indexes. The registry helpers are a last resort when the desktop source gives no icon.
 */
#include "ui/FileImageList.h"

#include "common/FileNameUtilities.h"
#include "platform/IconResources.h"
#include "platform/PathMap.h"
#include "platform/Registry.h"
#include "platform/Stream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

namespace {

// Paths of this many characters or more are not looked up: the file and folder lookups return the
// default image, and the free helpers return false.
constexpr int kMaxIconPath = 256;
// Negative, so a probe result that failed can never equal a system index, which is always a table
// position of 0 or more.
constexpr int kProbeFailed = -10;

// Results of the process-wide probe; the three indexes stay at kProbeFailed when their item could
// not be made or queried.
struct TProbe
{
    bool done = false;
    int closedFolder = kProbeFailed;
    int openFolder = kProbeFailed;
    int noIconFile = kProbeFailed;
    bool ownFolderIcons = false;
};

TProbe &probe()
{
    static TProbe p;
    return p;
}

// The system icon table: a name and the icon that stands for it, the
// position being the system index.
struct TSystemIcon
{
    QString name;
    QIcon icon;
};

// Names are only ever appended, so a position handed out as a system index keeps meaning the same
// name for the life of the process.
QList<TSystemIcon> &systemIcons()
{
    static QList<TSystemIcon> icons;
    return icons;
}

// The native path of a Windows-form path, or empty when the path map cannot translate it; callers
// treat empty as "no such item".
QString nativeOf(const QString &p_strPath)
{
    QByteArray native;
    uint32_t error = 0;
    if (!win::MapToNativePath(p_strPath, native, error))
        return {};
    return QFile::decodeName(native);
}

// The extension of a Windows-form path: from its last "." after the last
// delimiter, or empty.
QString extensionOf(const QString &p_strPath)
{
    // Scans backwards, so "a.tar.gz" gives ".gz", while "C:\dir.x\file" reaches the delimiter
    // first and gives empty. A bare ".txt" returns itself, which GetShellIcon relies on to spot
    // extension-only requests.
    for (qsizetype i = p_strPath.size() - 1; i >= 0; --i) {
        const QChar c = p_strPath.at(i);
        if (c == QLatin1Char('.'))
            return p_strPath.mid(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/'))
            break;
    }
    return {};
}

bool isDriveRoot(const QString &p_strPath)
{
    // "C:" and "C:\" are roots; "C:x" is three characters but its last is not a backslash, so it
    // is not.
    return (p_strPath.size() == 2 || (p_strPath.size() == 3 && p_strPath.at(2) == QLatin1Char('\\')))
           && p_strPath.at(1) == QLatin1Char(':');
}

QString themeName(const QMimeType &p_mime)
{
    // Prefers the type's own theme icon, then its generic one, then the theme name "unknown", so
    // the result is never empty and always gives the system table a name.
    if (QIcon::hasThemeIcon(p_mime.iconName()))
        return p_mime.iconName();
    if (QIcon::hasThemeIcon(p_mime.genericIconName()))
        return p_mime.genericIconName();
    return QStringLiteral("unknown");
}

QString specialFolderName(const QString &p_strNative)
{
    static const QList<std::pair<QStandardPaths::StandardLocation, const char *>> special = {
        {QStandardPaths::DesktopLocation, "user-desktop"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
        {QStandardPaths::MoviesLocation, "folder-videos"},
        {QStandardPaths::HomeLocation, "user-home"},
    };
    // Paths are compared after cleaning as exact strings, so a trailing slash does not matter but
    // letter case does. A location the platform does not report (empty) never matches.
    const QString clean = QDir::cleanPath(p_strNative);
    for (const auto &[location, name] : special) {
        const QString dir = QStandardPaths::writableLocation(location);
        if (!dir.isEmpty() && QDir::cleanPath(dir) == clean)
            return QString::fromLatin1(name);
    }
    return {};
}

// An icon made of every image a file holds for it.
QIcon iconOfImages(const QList<win::TIconImage> &p_images)
{
    QIcon icon;
    for (const win::TIconImage &image : p_images) {
        // An image is a PNG, or a DIB that the icon-file reader decodes once
        // it stands in an icon file of its own.
        QImage decoded = image.Data.startsWith("\x89PNG\r\n\x1a\n")
                             ? QImage::fromData(image.Data, "PNG")
                             : QImage::fromData(win::IconFileBytes({image}), "ICO");
        // Images that fail to decode are skipped; when none decodes the icon stays null and
        // readFileIcon reports failure.
        if (!decoded.isNull())
            icon.addPixmap(QPixmap::fromImage(std::move(decoded)));
    }
    return icon;
}

// The icon at p_nIndex of a program, library or icon file, and the bytes of
// its images as an icon file.
bool readFileIcon(const QString &p_strFile, int p_nIndex, QIcon &v_icon, QByteArray *v_pBytes = nullptr)
{
    // Only regular files are read: opening a pipe or a device named by a
    // registry value could block or never end.
    const QString native = nativeOf(p_strFile);
    // A path that cannot be mapped, or that names a folder, link target or device rather than a
    // regular file, yields no icon before any stream is opened.
    if (native.isEmpty() || !QFileInfo(native).isFile())
        return false;
    QList<win::TIconImage> images;
    try {
        TFileStream stream(p_strFile, fmOpenRead | fmShareDenyNone);
        if (!win::ReadIcon(stream, p_nIndex, images))
            return false;
    } catch (const Exception &) {
        // A file that cannot be opened has no icon to give.
        return false;
    }
    // An icon whose images all failed to decode is treated like an unreadable file.
    const QIcon icon = iconOfImages(images);
    if (icon.isNull())
        return false;
    v_icon = icon;
    // The bytes are rebuilt from the images as one icon file, so equal images give equal bytes;
    // the desktop source hashes them into the icon name.
    if (v_pBytes)
        *v_pBytes = win::IconFileBytes(images);
    return true;
}

class TDesktopIconSource : public IShellIconSource
{
public:
    bool Query(const QString &p_strPath, bool p_bExtensionOnly, bool p_bFolder, bool p_bOpen, QString &v_strName,
               QIcon &v_icon) override
    {
        static const QFileIconProvider provider;
        // Folders never consult the MIME database. The name starts as the plain folder name, and
        // only a full-path request can turn it into a drive or special-folder name.
        if (p_bFolder) {
            QIcon fallback = provider.icon(QFileIconProvider::Folder);
            v_strName = p_bOpen ? QStringLiteral("folder-open") : QStringLiteral("folder");
            if (!p_bExtensionOnly) {
                const QString native = nativeOf(p_strPath);
                // A full-path folder request fails unless the path maps to an existing directory.
                if (native.isEmpty() || !QFileInfo(native).isDir())
                    return false;
                if (isDriveRoot(p_strPath)) {
                    v_strName = QStringLiteral("drive-harddisk");
                    fallback = provider.icon(QFileIconProvider::Drive);
                } else if (const QString special = specialFolderName(native); !special.isEmpty()) {
                    v_strName = special;
                }
            }
            // The theme icon of the chosen name, or Qt's folder or drive icon when the theme lacks
            // that name.
            v_icon = QIcon::fromTheme(v_strName, fallback);
            return true;
        }
        static const QMimeDatabase db;
        QMimeType mime;
        if (p_bExtensionOnly) {
            // Prefixing "x" gives a file name such as "x.txt" for ".txt", matched by extension
            // only, so nothing on disk is read. An empty extension gives "x", which normally falls
            // to the default type.
            mime = db.mimeTypeForFile(QStringLiteral("x") + extensionOf(p_strPath), QMimeDatabase::MatchExtension);
        } else {
            const QString native = nativeOf(p_strPath);
            if (native.isEmpty() || !QFileInfo(native).isFile())
                return false;
            // Programs and icon files show their own icon when they have
            // one; equal images make one desktop icon.
            const QString ext = extensionOf(p_strPath).toLower();
            QByteArray bytes;
            // Only ".exe" and ".ico" files are opened for their own icon at index 0; any other
            // type, or one without a readable icon, falls through to the content-based MIME
            // lookup.
            if ((ext == u".exe" || ext == u".ico") && readFileIcon(p_strPath, 0, v_icon, &bytes)) {
                // The name is "embedded-" plus the SHA-1 hex of the icon bytes, so two programs
                // with identical icons share one system index and so one image in each list.
                v_strName = QStringLiteral("embedded-")
                            + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
                return true;
            }
            mime = db.mimeTypeForFile(native);
        }
        v_strName = themeName(mime);
        v_icon = QIcon::fromTheme(v_strName, provider.icon(QFileIconProvider::File));
        return true;
    }
};

// The replacement source set through SetShellIconSource; nullptr means the desktop source is used.
IShellIconSource *g_source = nullptr;

bool query(const QString &p_strPath, bool p_bExtensionOnly, bool p_bFolder, bool p_bOpen, int &v_nSystemIndex,
           QIcon &v_icon)
{
    QString name;
    if (!ShellIconSource()->Query(p_strPath, p_bExtensionOnly, p_bFolder, p_bOpen, name, v_icon))
        return false;
    // The name, not the icon, decides the system index; the icon is recorded only the first time
    // the name is seen.
    v_nSystemIndex = SystemIconIndex(name, v_icon);
    return true;
}

// Once per process: the icons of a plain folder and of a file without an
// icon of its own, read from items made for the purpose in a private
// temporary folder. Folders whose icon differs from the plain one get
// images of their own from then on.
void runProbe()
{
    TProbe &p = probe();
    // done is set before probing, so a probe that fails is not retried; only
    // ResetFileImageListProbe allows another attempt.
    if (p.done)
        return;
    p.done = true;
    // Items outside every drive are judged by name and kind alone.
    auto probeItem = [](const QString &p_strNative, const QString &p_strDummy, bool p_bFolder, bool p_bOpen) {
        // An empty Windows path means the temporary item lies outside every mapped drive, so the
        // item is judged by its dummy name as an extension-only request instead.
        const QString path = win::NativeToWindowsPath(p_strNative);
        int sys = kProbeFailed;
        QIcon icon;
        const bool ok = path.isEmpty() ? query(p_strDummy, true, p_bFolder, p_bOpen, sys, icon)
                                       : query(path, false, p_bFolder, p_bOpen, sys, icon);
        return ok ? sys : kProbeFailed;
    };
    // The temporary folder and its contents are removed when dir goes out of scope, so the probe
    // leaves nothing behind.
    QTemporaryDir dir;
    if (dir.isValid()) {
        const QString folder = dir.filePath(QStringLiteral("folder"));
        if (QDir().mkdir(folder)) {
            p.closedFolder = probeItem(folder, QStringLiteral("dummy folder name"), true, false);
            p.openFolder = probeItem(folder, QStringLiteral("dummy folder name"), true, true);
        }
        // A uniquely named file without an extension stands for a file with no icon of its own.
        QFile empty(dir.filePath(GenerateUniqueId()));
        if (empty.open(QIODevice::WriteOnly)) {
            empty.close();
            p.noIconFile = probeItem(empty.fileName(), QStringLiteral("dummy file name"), false, false);
            empty.remove();
        }
    }
    // Set whether or not the probes succeeded, so from here on DirIcon's folder test no longer
    // needs a drive-root mask match.
    p.ownFolderIcons = true;
}

} // namespace

IShellIconSource *ShellIconSource()
{
    static TDesktopIconSource desktop;
    return g_source ? g_source : &desktop;
}

void SetShellIconSource(IShellIconSource *p_source)
{
    g_source = p_source;
}

// A linear search by name; a name first recorded with a null icon takes the first non-null icon
// offered later, and an icon already recorded is never replaced.
int SystemIconIndex(const QString &p_strName, const QIcon &p_icon)
{
    QList<TSystemIcon> &icons = systemIcons();
    for (qsizetype i = 0; i < icons.size(); ++i) {
        if (icons[i].name == p_strName) {
            if (icons[i].icon.isNull())
                icons[i].icon = p_icon;
            return static_cast<int>(i);
        }
    }
    icons.append({p_strName, p_icon});
    return static_cast<int>(icons.size() - 1);
}

void GetSystemListIcons(int p_nSystemIndex, QIcon &v_extraLarge, QIcon &v_jumbo)
{
    v_extraLarge = QIcon();
    v_jumbo = QIcon();
    const QList<TSystemIcon> &icons = systemIcons();
    if (p_nSystemIndex < 0 || p_nSystemIndex >= icons.size())
        return;
    // The theme's icon of the name when it has one, else the icon the name
    // was recorded with (a file's own icon, or the desktop's fallback).
    const TSystemIcon &entry = icons[p_nSystemIndex];
    // The theme is asked again at lookup time, so an "embedded-" name, which no theme has, always
    // uses the icon read from the file.
    const QIcon icon = QIcon::hasThemeIcon(entry.name) ? QIcon::fromTheme(entry.name) : entry.icon;
    const QPixmap extraLarge = icon.pixmap(QSize(48, 48));
    const QPixmap jumbo = icon.pixmap(QSize(256, 256));
    if (!extraLarge.isNull())
        v_extraLarge = QIcon(extraLarge);
    if (!jumbo.isNull())
        v_jumbo = QIcon(jumbo);
}

void ResetFileImageListProbe()
{
    // Only the probe is forgotten; the system icon table and every list's caches keep their
    // entries.
    probe() = TProbe();
}

TFileImageList::TFileImageList(QObject *AOwner, QSize p_size) : QObject(AOwner), f_size(p_size)
{
    // Extensions whose files are looked up one by one, because each file may carry its own icon;
    // all other files share one image per extension.
    f_ShellReadFiles = {QStringLiteral(".cur"), QStringLiteral(".exe"), QStringLiteral(".ico"),
                        QStringLiteral(".lnk"), QStringLiteral(".scf"), QStringLiteral(".url")};
    // Drive-root masks, where "?" matches any character and the rest compares case-insensitively,
    // so "d:\" and "D:" both match.
    f_ShellReadDirs = {QStringLiteral("?:\\"), QStringLiteral("?:")};
}

TFileImageList::~TFileImageList() = default;

QIcon TFileImageList::Icon(int p_nIndex) const
{
    // An out-of-range index gives a null icon rather than failing.
    if (p_nIndex < 0 || p_nIndex >= Count())
        return {};
    return f_images[static_cast<size_t>(p_nIndex)];
}

int TFileImageList::AddIcon(const QIcon &p_icon)
{
    if (p_icon.isNull())
        return -1;
    f_images.push_back(p_icon);
    return Count() - 1;
}

void TFileImageList::Update()
{
    // Only the lookup caches are cleared; existing images keep their indexes, and later lookups
    // append fresh images after them.
    f_AssocSystemIcon.clear();
    f_AssocStringIcon.clear();
}

bool TFileImageList::IsShellReadFile(const QString &p_strExt) const
{
    return f_ShellReadFiles.contains(p_strExt, Qt::CaseInsensitive);
}

bool TFileImageList::MatchesDirMask(const QString &p_strPath) const
{
    return std::any_of(f_ShellReadDirs.cbegin(), f_ShellReadDirs.cend(), [&](const QString &mask) {
        if (mask.size() != p_strPath.size())
            return false;
        for (qsizetype i = 0; i < mask.size(); ++i)
            if (mask.at(i) != QLatin1Char('?') && mask.at(i).toUpper() != p_strPath.at(i).toUpper())
                return false;
        return true;
    });
}

bool TFileImageList::GetShellIcon(const QString &p_strPath, bool p_bOpen, int &v_nSystemIndex, QIcon &v_icon,
                                  bool p_bFolder)
{
    // Example: ".txt" equals its own extension and is queried as "any .txt file", while "a.txt" is
    // queried as that file. Folders are always queried by path.
    const bool extensionOnly = !p_bFolder && p_strPath == extensionOf(p_strPath);
    return query(p_strPath, extensionOnly, p_bFolder, p_bOpen, v_nSystemIndex, v_icon);
}

int TFileImageList::FindSystemIndex(int p_nSystemIndex) const
{
    // Relies on f_AssocSystemIcon being kept sorted by system index, which AddSystemIcon restores
    // after each append; -1 when the index has no image yet.
    auto it = std::lower_bound(f_AssocSystemIcon.cbegin(), f_AssocSystemIcon.cend(), p_nSystemIndex,
                               [](const TIconIndexAssoc &a, int v) { return a.Index() < v; });
    return it != f_AssocSystemIcon.cend() && it->Index() == p_nSystemIndex ? it->IconIndex() : -1;
}

int TFileImageList::AddSystemIcon(int p_nSystemIndex, const QIcon &p_icon)
{
    if (p_icon.isNull())
        return -1;
    // Large lists take the icon drawn at their size rather than a small one
    // scaled up.
    QIcon icon = p_icon;
    // Lists wider than 32 pixels replace the given icon: 48-pixel lists take the extra-large
    // rendering, and lists wider than 255 take the jumbo one. If that rendering is null, nothing
    // is added and -1 is returned.
    if (Width() > 32) {
        QIcon extraLarge, jumbo;
        GetSystemListIcons(p_nSystemIndex, extraLarge, jumbo);
        icon = Width() > 255 ? jumbo : extraLarge;
    }
    const int image = AddIcon(icon);
    if (image < 0)
        return -1;
    f_AssocSystemIcon << TIconIndexAssoc::CreateEx(p_nSystemIndex, image);
    // A stable sort keeps entries with the same system index in insertion order, and lower_bound
    // in FindSystemIndex then finds the first of them.
    std::stable_sort(f_AssocSystemIcon.begin(), f_AssocSystemIcon.end(),
                     [](const TIconIndexAssoc &a, const TIconIndexAssoc &b) { return a.Index() < b.Index(); });
    return image;
}

int TFileImageList::FindExtIcon(const QString &p_strExt) const
{
    // Extensions are cached lower-cased, so ".TXT" and ".txt" share one image.
    return f_AssocStringIcon.value(p_strExt.toLower(), -1);
}

int TFileImageList::AddExtIcon(const QString &p_strExt, const QIcon &p_icon)
{
    const int image = AddIcon(p_icon);
    if (image >= 0)
        f_AssocStringIcon.insert(p_strExt.toLower(), image);
    return image;
}

int TFileImageList::AddIconForExt(const QString &p_strPath)
{
    // Tries the desktop source for the full path first, then the icon of the extension's registry
    // class; -1 when the path has no extension or neither source gives an icon.
    const QString ext = extensionOf(p_strPath).trimmed();
    if (ext.isEmpty())
        return -1;
    int sys = -1;
    QIcon icon;
    if (GetShellIcon(p_strPath, false, sys, icon))
        return AddExtIcon(ext, icon);
    if (GetExtensionClassIcon(icon, ext, true))
        return AddExtIcon(ext, icon);
    return -1;
}

int TFileImageList::FileIcon(const QString &p_strPath, bool p_bOpen)
{
    // The probe must run before its noIconFile index is compared below.
    runProbe();
    const int fallback = p_bOpen ? f_FileOpenIconIndex : f_FileIconIndex;
    if (p_strPath.size() >= kMaxIconPath)
        return fallback;
    const QString ext = extensionOf(p_strPath).trimmed();
    int result = -1;
    if (IsShellReadFile(ext)) {
        int sys = -1;
        QIcon icon;
        const bool ok = GetShellIcon(p_strPath, p_bOpen, sys, icon);
        // A shell-read file whose icon is just the no-icon file's icon keeps the default file
        // image instead of getting a copy of the generic one.
        if (ok && sys == probe().noIconFile)
            result = -1;
        else if (ok && FindSystemIndex(sys) >= 0)
            result = FindSystemIndex(sys);
        else if (ok)
            result = AddSystemIcon(sys, icon);
    } else {
        // Other files are cached by extension, so only the first file of each extension reaches
        // the desktop source.
        result = FindExtIcon(ext);
        if (result < 0 && !ext.isEmpty()) {
            int sys = -1;
            QIcon icon;
            const bool ok = GetShellIcon(ext, p_bOpen, sys, icon);
            if (ok || sys == probe().noIconFile)
                result = AddExtIcon(ext, icon);
            else
                result = AddIconForExt(p_strPath);
        }
    }
    // Any failure, with -1 from the cache or the adders, ends at the default file image, or the
    // open one when p_bOpen is set.
    return result < 0 ? fallback : result;
}

int TFileImageList::DirIcon(const QString &p_strPath, bool p_bOpen)
{
    runProbe();
    const int fallback = p_bOpen ? f_DirectoryOpenIconIndex : f_DirectoryIconIndex;
    if (p_strPath.size() >= kMaxIconPath)
        return fallback;
    int sys = -1;
    QIcon icon;
    // A folder gets an image of its own only when its system index differs from both probed
    // plain-folder indexes; plain folders keep the default folder image.
    if (GetShellIcon(p_strPath, p_bOpen, sys, icon, true)
        && (MatchesDirMask(p_strPath) || probe().ownFolderIcons) && sys != probe().closedFolder
        && sys != probe().openFolder) {
        const int found = FindSystemIndex(sys);
        if (found >= 0)
            return found;
        const int added = AddSystemIcon(sys, icon);
        return added >= 0 ? added : fallback;
    }
    return fallback;
}

int TFileImageList::GetFileIconByPath(const QString &p_strPath)
{
    return FileIcon(p_strPath, false);
}

int TFileImageList::GetOpenFileIconByPath(const QString &p_strPath)
{
    return FileIcon(p_strPath, true);
}

int TFileImageList::GetDirIconByPath(const QString &p_strPath)
{
    return DirIcon(p_strPath, false);
}

int TFileImageList::GetOpenDirIconByPath(const QString &p_strPath)
{
    return DirIcon(p_strPath, true);
}

bool TFileImageList::RetrieveDefaultFileIcons()
{
    runProbe();
    // Lists up to 20 pixels high ask for small icons.
    const bool small = Height() <= 20;
    QIcon closed, open;
    GetDefaultFileIcon(closed, small, false);
    GetDefaultFileIcon(open, small, true);
    // A null icon is not appended, and the index becomes -1; on an empty list the two images land
    // at 0 and 1, the initial defaults.
    f_FileIconIndex = AddIcon(closed);
    f_FileOpenIconIndex = AddIcon(open);
    return f_FileIconIndex >= 0;
}

bool TFileImageList::RetrieveDefaultDirIcons()
{
    runProbe();
    const bool small = Height() <= 20;
    QIcon closed, open;
    GetDefaultFolderIcon(closed, small, false);
    const bool gotOpen = GetDefaultFolderIcon(open, small, true);
    f_DirectoryIconIndex = AddIcon(closed);
    f_DirectoryOpenIconIndex = AddIcon(open);
    // Success depends on the open-folder icon alone; a missing closed icon leaves
    // f_DirectoryIconIndex at -1 without failing the call.
    return gotOpen;
}

bool ExtractIconFromFile(const QString &p_strFile, int p_nIndex, QIcon &v_icon, bool p_bSmall)
{
    Q_UNUSED(p_bSmall); // the icon carries every size the file has
    if (p_strFile.size() >= kMaxIconPath)
        return false;
    // The file's content decides, not its name: a program or library by its
    // resources, an icon file by its directory.
    return readFileIcon(p_strFile, p_nIndex, v_icon);
}

void ParseDefaultIconValue(const QString &p_strValue, QString &v_strFile, int &v_nIndex)
{
    // Scans from the end: "C:\x.dll,-3" gives "C:\x.dll" and -3; "C:\a,b\i.ico" meets a backslash
    // first and keeps the whole value with index 0; a trailing comma or a non-numeric index such
    // as ",abc" gives index 0.
    v_strFile = p_strValue;
    v_nIndex = 0;
    for (qsizetype i = p_strValue.size() - 1; i >= 0; --i) {
        const QChar c = p_strValue.at(i);
        if (c == QLatin1Char('\\'))
            return;
        if (c == QLatin1Char(',')) {
            if (i == p_strValue.size() - 1)
                return;
            v_strFile = p_strValue.left(i);
            bool ok = false;
            const int n = p_strValue.mid(i + 1).trimmed().toInt(&ok, 10);
            v_nIndex = ok ? n : 0;
            return;
        }
    }
}

bool GetClassDefaultIcon(QIcon &v_icon, const QString &p_strClassName, bool p_bSmall)
{
    try {
        TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CLASSES_ROOT);
        // Reads the default value of "\<class>\DefaultIcon\" under the classes root; a missing key
        // or value means the class has no icon.
        if (!reg.OpenKeyReadOnly(QStringLiteral("\\") + p_strClassName + QStringLiteral("\\DefaultIcon\\"))
            || !reg.ValueExists(QString()))
            return false;
        QString file;
        int index = 0;
        ParseDefaultIconValue(reg.ReadString(QString()), file, index);
        return !file.isEmpty() && ExtractIconFromFile(file, index, v_icon, p_bSmall);
    } catch (const std::exception &) {
        // A registry that cannot be read simply has no class icon.
        return false;
    }
}

bool GetExtensionClassIcon(QIcon &v_icon, const QString &p_strExt, bool p_bSmall)
{
    QString className;
    try {
        TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CLASSES_ROOT);
        // The extension key's default value names its class; when it is absent, className stays
        // empty.
        if (reg.OpenKeyReadOnly(QStringLiteral("\\") + p_strExt) && reg.ValueExists(QString()))
            className = reg.ReadString(QString());
    } catch (const std::exception &) {
        // No class name: the lookup below then finds nothing.
    }
    return GetClassDefaultIcon(v_icon, className, p_bSmall);
}

bool GetShellFileIndex(const QString &p_strPath, bool p_bOpen, QIcon &v_icon, int &v_nSystemIndex)
{
    if (p_strPath.size() >= kMaxIconPath)
        return false;
    // Always a full-path file query, never an extension-only one, and subject to the path-length
    // limit.
    return query(p_strPath, false, false, p_bOpen, v_nSystemIndex, v_icon);
}

bool GetDefaultFileIcon(QIcon &v_icon, bool p_bSmall, bool p_bOpen)
{
    int sys = -1;
    // An extension-only query with a dummy name gives the desktop's generic file icon; the
    // file-extraction fallback is used only when the source refuses.
    if (query(QStringLiteral("dummy file name"), true, false, p_bOpen, sys, v_icon))
        return true;
    return ExtractIconFromFile(QStringLiteral("%SystemRoot%\\system32\\shell32.dll"), 1, v_icon, p_bSmall);
}

bool GetDefaultFolderIcon(QIcon &v_icon, bool p_bSmall, bool p_bOpen)
{
    int sys = -1;
    if (query(QStringLiteral("dummy folder name"), true, true, p_bOpen, sys, v_icon))
        return true;
    // Falls back to the DefaultIcon of the registry's "Folder" class when the desktop source gives
    // no folder icon.
    return GetClassDefaultIcon(v_icon, QStringLiteral("Folder"), p_bSmall);
}
