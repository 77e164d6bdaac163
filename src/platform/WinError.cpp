/*
 * Maps failures to a 32-bit system error code and keeps one "last error" per thread, the way the
 * rest of the code base expects to read it. A failing POSIX call goes through
 * SetLastErrorFromErrno, which translates errno with ErrnoToError and stores the result where
 * GetLastError later reads it. SystemErrorText and SystemErrorTextOrCode turn a code into the
 * system's English message. The only shared state is the thread-local code, so threads never see
 * each other's errors.
 */
#include "platform/WinError.h"

#include <QHash>
#include <cerrno>

namespace win {

namespace {
// Every thread starts at ERROR_SUCCESS and keeps its value until it calls SetLastError itself; a
// value stored on one thread is not visible on another.
thread_local uint32_t t_nLastError = ERROR_SUCCESS;
}

uint32_t GetLastError() noexcept { return t_nLastError; }

// Stores any value unchecked, including codes with no text in SystemErrorText.
void SetLastError(uint32_t p_nCode) noexcept { t_nLastError = p_nCode; }

// The mapping is many-to-one, so it cannot be reversed: for example EACCES, EPERM and EISDIR all
// give ERROR_ACCESS_DENIED. Any errno not listed, a negative one included, falls to the default.
uint32_t ErrnoToError(int p_nErrno) noexcept
{
    switch (p_nErrno) {
    // An errno of 0 reads as success, so calling SetLastErrorFromErrno when nothing failed clears
    // the last error.
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    // ENOTDIR arises when a component in the middle of the path is not a folder, so it reports the
    // path rather than the file as missing.
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    // Opening a folder as a file is reported the same way as a permission failure.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    // A file grown past its size limit reads as a full disk, as quota and space exhaustion do
    // above.
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // A call that would block is reported as a lock conflict on the file.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ESPIPE: return ERROR_SEEK;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_GEN_FAILURE;
    case ENXIO:
    case ENODEV: return ERROR_NOT_READY;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ETIMEDOUT: return ERROR_UNEXP_NET_ERR;
    case ECONNRESET: return ERROR_NETNAME_DELETED;
    case ECONNABORTED: return ERROR_CONNECTION_ABORTED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case EHOSTDOWN: return ERROR_HOST_DOWN;
    case ENETDOWN: return ERROR_UNEXP_NET_ERR;
    case ENETRESET: return ERROR_NETNAME_DELETED;
    case ENOTCONN:
    case ESHUTDOWN: return ERROR_NETNAME_DELETED;
    case EREMOTEIO:
    case ECOMM:
    case ENOLINK: return ERROR_UNEXP_NET_ERR;
    case ESTALE: return ERROR_UNEXP_NET_ERR;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    // ERROR_GEN_FAILURE is also what EIO gives, so an unlisted errno cannot be told apart from an
    // I/O error.
    default: return ERROR_GEN_FAILURE;
    }
}

// errno is read only once, here, so this must run right after the failing call, before anything
// else that may change errno. The stored code is also returned, so the caller can test it without
// calling GetLastError.
uint32_t SetLastErrorFromErrno() noexcept
{
    const uint32_t code = ErrnoToError(errno);
    SetLastError(code);
    return code;
}

// Looks the code up in a fixed table and appends CR LF to a hit. For example, ERROR_ACCESS_DENIED
// gives "Access is denied.\r\n". Codes that have a name but no entry, such as
// ERROR_CURRENT_DIRECTORY, ERROR_BUFFER_OVERFLOW, ERROR_IO_PENDING and ERROR_NOACCESS, give an
// empty string, as does any other unlisted value.
QString SystemErrorText(uint32_t p_nCode)
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. The values point at string literals, so they stay valid for the life of the
    // program.
    static const QHash<uint32_t, const char *> texts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
        {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_NOT_READY, "The device is not ready."},
        {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has locked a portion of the file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_HANDLE_DISK_FULL, "The disk is full."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_REM_NOT_LIST, "Windows cannot find the network path. Verify that the network path is correct and the destination computer is not busy or turned off. If Windows still cannot find the network path, contact your network administrator."},
        {ERROR_DUP_NAME, "You were not connected because a duplicate name exists on the network. If joining a domain, go to System in Control Panel to change the computer name and try again. If joining a workgroup, choose another workgroup name."},
        {ERROR_BAD_NETPATH, "The network path was not found."},
        {ERROR_NETWORK_BUSY, "The network is busy."},
        {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."},
        {ERROR_TOO_MANY_CMDS, "The network BIOS command limit has been reached."},
        {ERROR_ADAP_HDW_ERR, "A network adapter hardware error occurred."},
        {ERROR_BAD_NET_RESP, "The specified server cannot perform the requested operation."},
        {ERROR_UNEXP_NET_ERR, "An unexpected network error occurred."},
        {ERROR_BAD_REM_ADAP, "The remote adapter is not compatible."},
        {ERROR_NETNAME_DELETED, "The specified network name is no longer available."},
        {ERROR_NETWORK_ACCESS_DENIED, "Network access is denied."},
        {ERROR_BAD_NET_NAME, "The network name cannot be found."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_NET_WRITE_FAULT, "A write fault occurred on the network."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_OPEN_FAILED, "The system cannot open the device or file specified."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_MORE_DATA, "More data is available."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request."},
        {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
        {ERROR_BADKEY, "The configuration registry key is invalid."},
        {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_BAD_DEVICE, "The specified device name is invalid."},
        {ERROR_CONNECTION_UNAVAIL, "The device is not currently connected but it is a remembered connection."},
        {ERROR_NO_NET_OR_BAD_PATH, "The network path was either typed incorrectly, does not exist, or the network provider is not currently available. Please try retyping the path or contact your network administrator."},
        {ERROR_EXTENDED_ERROR, "An extended error has occurred."},
        {ERROR_SESSION_CREDENTIAL_CONFLICT, "Multiple connections to a server or shared resource by the same user, using more than one user name, are not allowed. Disconnect all previous connections to the server or shared resource and try again."},
        {ERROR_NO_NETWORK, "The network is not present or not started."},
        {ERROR_REMOTE_SESSION_LIMIT_EXCEEDED, "An attempt was made to establish a session to a network server, but there are already too many sessions established to that server."},
        {ERROR_GRACEFUL_DISCONNECT, "The network connection was gracefully closed."},
        {ERROR_ADDRESS_NOT_ASSOCIATED, "An address has not yet been associated with the network endpoint."},
        {ERROR_CONNECTION_INVALID, "An operation was attempted on a nonexistent network connection."},
        {ERROR_CONNECTION_ACTIVE, "An invalid operation was attempted on an active network connection."},
        {ERROR_PROTOCOL_UNREACHABLE, "The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
        {ERROR_REQUEST_ABORTED, "The request was aborted."},
        {ERROR_CONNECTION_COUNT_LIMIT, "A connection to the server could not be made because the limit on the number of concurrent connections for this account has been reached."},
        {ERROR_LOGIN_TIME_RESTRICTION, "Attempting to log in during an unauthorized time of day for this account."},
        {ERROR_LOGIN_WKSTA_RESTRICTION, "The account is not authorized to log in from this station."},
        {ERROR_CONTINUE, "Continue with work in progress."},
        {ERROR_ALREADY_INITIALIZED, "An attempt was made to perform an initialization operation when initialization has already been completed."},
        {ERROR_HOST_DOWN, "The remote system is not available. For information about network troubleshooting, see Windows Help."},
        {ERROR_CSCSHARE_OFFLINE, "The share is currently offline or does not exist."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
        {ERROR_NETWORK_UNREACHABLE, "The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
        {ERROR_HOST_UNREACHABLE, "The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
        {ERROR_PORT_UNREACHABLE, "No service is operating at the destination network endpoint on the remote system."},
        {ERROR_CONNECTION_ABORTED, "The network connection was aborted by the local system."},
        {ERROR_RETRY, "The operation could not be completed. A retry should be performed."},
        {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
        {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
        {ERROR_NOT_CONNECTED, "This network connection does not exist."},
    };
    // constFind keeps the shared static table from detaching.
    const auto it = texts.constFind(p_nCode);
    if (it == texts.constEnd())
        return QString();
    // Every text in the table is plain ASCII, so reading it as Latin-1 gives the same characters.
    return QString::fromLatin1(it.value()) + QStringLiteral("\r\n");
}

QString SystemErrorTextOrCode(uint32_t p_nCode)
{
    const QString text = SystemErrorText(p_nCode);
    // Only the system text ends in CR LF; the fallback does not. For example, code 16 has no entry
    // and gives "Error 16" with no line end, so a caller that trims one form should trim both.
    return text.isEmpty() ? QStringLiteral("Error %1").arg(p_nCode) : text;
}

} // namespace win
