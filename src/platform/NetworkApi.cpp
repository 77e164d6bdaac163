#include "platform/NetworkApi.h"

#include "platform/BoundedProbe.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <QMutex>
#include <QMutexLocker>

namespace win {

namespace {

class LinuxNetworkApi : public INetworkApi
{
public:
    uint32_t AddConnection3(quintptr, const NETRESOURCEW &, const std::optional<QString> &,
                            const std::optional<QString> &, uint32_t) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t CancelConnection2(const QString &, uint32_t, bool) override { return ERROR_NOT_CONNECTED; }
    uint32_t GetLastExtendedError(uint32_t &v_nError, QString &v_strText, QString &v_strProvider) override
    {
        v_nError = 0;
        v_strText.clear();
        v_strProvider.clear();
        return ERROR_NOT_SUPPORTED;
    }
    // A letter of the drive table whose folder lies in a network mount or
    // a share the desktop mounted is a network drive. Its connection is
    // available when the folder is there and its file system answers within
    // the probe time limit: a share whose server is gone stays in the mount
    // table, and its mount no longer answers.
    bool GetDriveRemoteName(QChar p_chLetter, QString &v_strRemoteName, bool &v_bAvailable) override
    {
        v_strRemoteName.clear();
        v_bAvailable = false;
        const DriveTable drives = CurrentDriveTable();
        const auto it = drives.constFind(p_chLetter.toUpper());
        if (it == drives.cend())
            return false;
        v_strRemoteName = NetworkNameOfNativePath(ReadMountTable(), it.value());
        if (v_strRemoteName.isEmpty())
            return false;
        v_bAvailable = FolderAnswers(it.value());
        return true;
    }
};

QMutex g_Lock;
std::shared_ptr<INetworkApi> g_Api;

} // namespace

std::shared_ptr<INetworkApi> NetworkApi()
{
    QMutexLocker lock(&g_Lock);
    if (!g_Api)
        g_Api = std::make_shared<LinuxNetworkApi>();
    return g_Api;
}

void SetNetworkApi(std::shared_ptr<INetworkApi> p_Api)
{
    QMutexLocker lock(&g_Lock);
    g_Api = std::move(p_Api);
}

} // namespace win
