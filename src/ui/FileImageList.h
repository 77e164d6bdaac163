#pragma once
// An image list that hands out image indexes for files and folders by path.
// It fills itself lazily with the desktop's icons and shares one image among
// all files whose icon comes from the same desktop icon; four default images
// (file, open file, folder, open folder) come first, supplied by the owner.
//
// The desktop's icons come from the MIME database and the icon theme, with
// Qt's file icon provider as the fallback; a program (".exe") or icon file
// (".ico") that carries an icon of its own shows that one. A desktop icon is
// known by its name (a theme name, or a name made from the image bytes of
// an icon read from a file); the position of a name in a process-wide table
// plays the part of a system icon index.

#include <QIcon>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TIconIndexAssoc
{
public:
    TIconIndexAssoc() = default;
    static TIconIndexAssoc CreateEx(int p_nSystemIndex, int p_hIcon)
    {
        TIconIndexAssoc a;
        a.f_nIndex = p_nSystemIndex;
        a.f_nIcon = p_hIcon;
        return a;
    }
    int IconIndex() const { return f_nIcon; }
    int Index() const { return f_nIndex; }

private:
    int f_nIcon = -1;
    int f_nIndex = -1;
};

// Where the list asks for desktop icons. Paths are in Windows form.
class IShellIconSource
{
public:
    virtual ~IShellIconSource() = default;
    // The icon name and icon of a file or folder at p_strPath, or of any file
    // with the extension p_strPath when p_bExtensionOnly is set. False when
    // the desktop knows no such item.
    virtual bool Query(const QString &p_strPath, bool p_bExtensionOnly, bool p_bFolder, bool p_bOpen,
                       QString &v_strName, QIcon &v_icon) = 0;
};

// The desktop's own source; replaceable for tests (nullptr restores it).
IShellIconSource *ShellIconSource();
void SetShellIconSource(IShellIconSource *p_source);

// The system icon index of an icon name (added to the table, with the icon
// that stands for it, when new).
int SystemIconIndex(const QString &p_strName, const QIcon &p_icon = QIcon());

// The icon of a system index at the large sizes: 48 pixels (extra large)
// and 256 pixels (jumbo); each null when the index has no icon.
void GetSystemListIcons(int p_nSystemIndex, QIcon &v_extraLarge, QIcon &v_jumbo);

// Forgets the process-wide probe results, so the next request probes again.
void ResetFileImageListProbe();

class TFileImageList : public QObject
{
    Q_OBJECT
public:
    explicit TFileImageList(QObject *AOwner = nullptr, QSize p_size = QSize(16, 16));
    ~TFileImageList() override;

    int Width() const { return f_size.width(); }
    int Height() const { return f_size.height(); }
    int Count() const { return static_cast<int>(f_images.size()); }
    QIcon Icon(int p_nIndex) const;
    // Appends an icon; the new index, or -1 for a missing icon.
    int AddIcon(const QIcon &p_icon);

    int FileIconIndex() const { return f_FileIconIndex; }
    int FileOpenIconIndex() const { return f_FileOpenIconIndex; }
    int DirIconIndex() const { return f_DirectoryIconIndex; }
    int DirOpenIconIndex() const { return f_DirectoryOpenIconIndex; }

    virtual void Update();

    int GetFileIconByPath(const QString &p_strPath);
    int GetOpenFileIconByPath(const QString &p_strPath);
    int GetDirIconByPath(const QString &p_strPath);
    int GetOpenDirIconByPath(const QString &p_strPath);
    bool RetrieveDefaultFileIcons();
    bool RetrieveDefaultDirIcons();

    bool GetShellIcon(const QString &p_strPath, bool p_bOpen, int &v_nSystemIndex, QIcon &v_icon,
                      bool p_bFolder = false);
    int FindSystemIndex(int p_nSystemIndex) const;
    int AddSystemIcon(int p_nSystemIndex, const QIcon &p_icon);
    int FindExtIcon(const QString &p_strExt) const;
    int AddExtIcon(const QString &p_strExt, const QIcon &p_icon);
    int AddIconForExt(const QString &p_strPath);

    const QStringList &ShellReadFiles() const { return f_ShellReadFiles; }
    const QStringList &ShellReadDirs() const { return f_ShellReadDirs; }

private:
    int FileIcon(const QString &p_strPath, bool p_bOpen);
    int DirIcon(const QString &p_strPath, bool p_bOpen);
    bool IsShellReadFile(const QString &p_strExt) const;
    bool MatchesDirMask(const QString &p_strPath) const;

    QSize f_size;
    std::vector<QIcon> f_images;
    int f_FileIconIndex = 0;
    int f_FileOpenIconIndex = 1;
    int f_DirectoryIconIndex = 2;
    int f_DirectoryOpenIconIndex = 3;
    QList<TIconIndexAssoc> f_AssocSystemIcon; // sorted by system index
    QMap<QString, int> f_AssocStringIcon;      // extension -> image index
    QStringList f_ShellReadFiles;
    QStringList f_ShellReadDirs;
};

// Free helpers of the shell-icon unit.
// The icon at p_nIndex of a program, library or icon file, counted as the
// system counts them (a negative index is a resource id), with every image
// the file holds for it; p_bSmall is kept for callers, the icon carries all
// sizes.
bool ExtractIconFromFile(const QString &p_strFile, int p_nIndex, QIcon &v_icon, bool p_bSmall);
// Splits a DefaultIcon value into file and icon index.
void ParseDefaultIconValue(const QString &p_strValue, QString &v_strFile, int &v_nIndex);
bool GetClassDefaultIcon(QIcon &v_icon, const QString &p_strClassName, bool p_bSmall);
bool GetExtensionClassIcon(QIcon &v_icon, const QString &p_strExt, bool p_bSmall);
bool GetShellFileIndex(const QString &p_strPath, bool p_bOpen, QIcon &v_icon, int &v_nSystemIndex);
bool GetDefaultFileIcon(QIcon &v_icon, bool p_bSmall, bool p_bOpen);
bool GetDefaultFolderIcon(QIcon &v_icon, bool p_bSmall, bool p_bOpen);
