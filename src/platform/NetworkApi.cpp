#include "platform/NetworkApi.h"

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
    bool GetDriveRemoteName(QChar, QString &v_strRemoteName, bool &v_bAvailable) override
    {
        v_strRemoteName.clear();
        v_bAvailable = false;
        return false;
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
