#pragma once
// Mapped network drives. The calls go through an interface so that tests
// can stand in for a network. On Linux the system mounts shares, not this
// program: connecting answers ERROR_NOT_SUPPORTED and cancelling
// ERROR_NOT_CONNECTED. A drive letter whose folder lies in a CIFS, SMB or
// NFS mount, or in a Windows share the desktop mounted (GVfs), is a network
// drive, named by the share's server and share; its connection is available
// when its folder answers within the drive probe time limit.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace win {

inline constexpr uint32_t RESOURCETYPE_DISK = 1;

struct NETRESOURCEW {
    uint32_t dwScope = 0;
    uint32_t dwType = 0;
    uint32_t dwDisplayType = 0;
    uint32_t dwUsage = 0;
    QString lpLocalName;
    QString lpRemoteName;
    QString lpComment;
    QString lpProvider;
};

class INetworkApi
{
public:
    virtual ~INetworkApi() = default;

    // Connects the resource; an absent password or user name means the
    // default credentials. Returns a system error code (0 for success).
    virtual uint32_t AddConnection3(quintptr p_hwndOwner, const NETRESOURCEW &p_Resource,
                                    const std::optional<QString> &p_strPassword,
                                    const std::optional<QString> &p_strUserName, uint32_t p_nFlags) = 0;
    // Cancels a connection by local or remote name.
    virtual uint32_t CancelConnection2(const QString &p_strName, uint32_t p_nFlags, bool p_bForce) = 0;
    // The networking layer's last extended error; returns 0 when it could
    // be read.
    virtual uint32_t GetLastExtendedError(uint32_t &v_nError, QString &v_strText, QString &v_strProvider) = 0;
    // For a drive letter: True with the remote name and whether the
    // connection is available when the letter is a network drive.
    virtual bool GetDriveRemoteName(QChar p_chLetter, QString &v_strRemoteName, bool &v_bAvailable) = 0;
};

// The interface in force (the Linux one unless replaced); callers hold it
// for the call, so replacing it meanwhile is safe.
std::shared_ptr<INetworkApi> NetworkApi();
// Replaces it for the process; nullptr restores the Linux one.
void SetNetworkApi(std::shared_ptr<INetworkApi> p_Api);

} // namespace win
