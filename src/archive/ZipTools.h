#pragma once
// Tools shared by the zip engine's reader, writer and archive object: the
// stage and split types, a memory stream, the stream-write error that names
// the file, a copy that checks every write, long-path folder and file tests
// and the message pump that keeps the caller's window responsive.

#include "platform/Lists.h"
#include "platform/Stream.h"

#include <QString>
#include <cstdint>
#include <functional>

enum TZipStage { zsIdle, zsArchive, zsSplit, zsCopyFromTemp, zsMovingFiles, zsCreateSFX };

// Called when the stage of a zip run changes; the sender is the engine.
using TOnChangeStage = std::function<void(TObject *p_sender, TZipStage p_nStage)>;

// Split information of one file added to a partial zip, in and out.
struct TZipSplitAddInfo {
    bool m_bIgnore = false;        // zip the whole input as one entry
    int64_t m_nStartPos = 0;       // input position where this piece starts
    int64_t m_nMaxCompSize = 0;    // size limit of this piece
    int64_t m_nReadSize = 0;       // out: input bytes this piece consumed
    uint32_t m_nStartCRC = 0;      // running CRC-32 before (in) and after (out)
};

// A memory stream created with a size (contents undefined until written).
class TZipMemStream : public TMemoryStream
{
public:
    explicit TZipMemStream(int64_t p_nInitialSize);
};

// Raises EWriteError: "Cannot write file \"%s\"\r\n%s (%s)" for a file
// stream of the engine that knows its file, else
// "Stream write error.\r\n%s (%s)", with the system's message for the code
// and the detail text.
[[noreturn]] void RaiseStreamWriteError(TStream *p_Stream, uint32_t p_nError, const QString &p_strDetail);

// Copies Count bytes from the source's position (0: the whole source from
// its start) in chunks of at most 64 KiB; a short read raises EReadError, a
// short write the error above. Returns the count.
int64_t CopyStreamChecked(TStream &p_Dest, TStream &p_Source, const QString &p_strDetail, int64_t p_nCount);

// Long-path tests and folder creation; failures answer false.
bool FileExistsLP(const QString &p_strName, uint32_t &v_nError);
bool DirectoryExistsLP(const QString &p_strName);
bool CreateDirLP(const QString &p_strName);
bool ForceDirectoriesLP(const QString &p_strPath);
void ForceDirectoriesQuiet(const QString &p_strPath);
// A folder test that follows links.
bool DirectoryExistsFollowLinks(const QString &p_strName);
// Whether the system can take the path at all: its native form shorter
// than the system's path limit, and none of its parts longer than the
// names of the file system it would be made on. False with
// ERROR_FILENAME_EXCED_RANGE in v_nError. A path that does not map is left
// to the step that uses it, which reports its own reason.
bool PathFitsLP(const QString &p_strName, uint32_t &v_nError);

// Processes the events waiting for the calling thread; true when the
// application is quitting (the request stays pending for its own loop).
bool PumpMessages();
// Replaces the pump (the program may route it through its own loop); an
// empty function restores the built-in one.
void SetMessagePump(std::function<bool()> p_Pump);
