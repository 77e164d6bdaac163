#pragma once
// Value types shared by the plugin model and the rest of the code base.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Kind of a plugin source. The order is part of the contract: the XML names
// below are looked up by position.
enum TSourceType : uint8_t {
    srcFolder,
    srcFile,
    srcRegistry,
    srcVirtualFile,
    srcVirtualFolder,
    srcVirtualRootFolder
};

// The fixed XML name of a kind ("folder", "virtual root folder", ...).
QString SourceTypeToStr(TSourceType p_Type);
// The first kind whose XML name equals the text ignoring case; any other
// text, the empty one included, reads as srcFile.
TSourceType StrToSourceType(const QString &p_strType);
// Container kinds only group other sources and carry no folders or masks.
bool IsContainerSourceType(TSourceType p_Type);

// One archived file as the archive object hands it to and from its callers.
class TArchFileInfo
{
public:
    int64_t FileID() const { return f_nFileID; }
    void SetFileID(int64_t p_nValue) { f_nFileID = p_nValue; }
    int64_t FileVerID() const { return f_nFileVerID; }
    void SetFileVerID(int64_t p_nValue) { f_nFileVerID = p_nValue; }
    int64_t Size() const { return f_nSize; }
    void SetSize(int64_t p_nValue) { f_nSize = p_nValue; }
    uint8_t CompRatio() const { return f_nCompRatio; }
    void SetCompRatio(uint8_t p_nValue) { f_nCompRatio = p_nValue; }
    // Path bytes in the ANSI code page.
    const QByteArray &Path() const { return f_strPath; }
    void SetPath(const QByteArray &p_strValue) { f_strPath = p_strValue; }

private:
    int64_t f_nFileID = 0;
    int64_t f_nFileVerID = 0;
    int64_t f_nSize = 0;
    uint8_t f_nCompRatio = 0;
    QByteArray f_strPath;
};
