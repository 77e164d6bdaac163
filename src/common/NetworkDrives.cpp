/*
 * Connects, disconnects and reconnects drive letters to remote disk resources through the platform
 * network API, and turns its error codes into text. Each connect and disconnect returns the system
 * error and fills an error text that is empty on success. ReconnectMappedDrives relies on that
 * empty text to decide whether a letter came back. Progress messages go to one status window, held
 * in a QPointer that any caller may set. IsRetryableError checks a code against a fixed sorted
 * table.
 */
#include "common/NetworkDrives.h"

#include "common/FileNameUtilities.h"
#include "common/SystemInfo.h"
#include "platform/NetworkApi.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>

namespace {

// The table must stay in ascending order, because IsRetryableError looks codes up with
// binary_search, which misses entries that are out of order.
constexpr std::array<uint32_t, 31> c_RetryableErrors = {
    51,   53,   54,   55,   58,   59,   64,   65,   67,   88,   1201, 1203, 1219, 1220, 1222, 1225,
    1226, 1228, 1230, 1231, 1232, 1233, 1234, 1236, 1237, 1238, 1239, 1246, 1247, 1256, 1262,
};

// A QPointer turns null when its object is destroyed, so a window that is gone is skipped instead
// of posted to.
QPointer<QObject> g_StatusWindow;

} // namespace

std::span<const uint32_t> RetryableErrors()
{
    return c_RetryableErrors;
}

bool IsRetryableError(uint32_t p_nError)
{
    return std::binary_search(c_RetryableErrors.begin(), c_RetryableErrors.end(), p_nError);
}

void SetStatusWindow(QObject *p_Window)
{
    g_StatusWindow = p_Window;
}

QObject *StatusWindow()
{
    return g_StatusWindow.data();
}

void PostStatusMessage(const QString &p_strText, uint32_t p_nExtra)
{
    QObject *window = g_StatusWindow.data();
    if (!window)
        return;
    // The event carries its own copy of the text, so it stays valid however
    // late the window reads it.
    QCoreApplication::postEvent(window, new TStatusMessageEvent(p_strText, p_nExtra));
    // postEvent takes ownership of the event. Processing pending events here lets a window in the
    // calling thread handle the message before this returns. This step is skipped when no
    // application object exists.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

int32_t GetNetworkErrorText(QString &v_strText)
{
    uint32_t error = 0;
    QString text;
    QString provider;
    // If reading fails, the result is -1 and an empty text. Otherwise the provider follows the
    // text in brackets: text "x" and provider "p" give "x(p)".
    if (win::NetworkApi()->GetLastExtendedError(error, text, provider) != win::ERROR_SUCCESS) {
        v_strText.clear();
        return -1;
    }
    v_strText = text + QLatin1Char('(') + provider + QLatin1Char(')');
    return static_cast<int32_t>(error);
}

QString NetworkDriveErrorText(uint32_t p_nError)
{
    // Success maps to an empty text, which ReconnectMappedDrives reads as a working connection.
    if (p_nError == win::ERROR_SUCCESS)
        return QString();
    if (p_nError == win::ERROR_EXTENDED_ERROR) {
        QString text;
        GetNetworkErrorText(text);
        // An extended error that cannot be read must still read as a failure.
        return text.isEmpty() ? win::SystemErrorTextOrCode(p_nError) : text;
    }
    return win::SystemErrorTextOrCode(p_nError);
}

uint32_t ConnectNetworkDrive(const QString &p_strRemoteName, const QString &p_strPassword,
                             const QString &p_strUserName, uint32_t p_nFlags, quintptr p_hwndOwner,
                             bool p_bRetryOnConflict, const QString &p_strLocalName, QString &v_strError)
{
    win::NETRESOURCEW resource;
    resource.dwType = win::RESOURCETYPE_DISK;
    resource.lpLocalName = p_strLocalName;
    // The remote name is stored without a trailing delimiter, so a share path connects alike with
    // or without one. The conflict retry below disconnects this same trimmed name.
    resource.lpRemoteName = win::ExcludeTrailingPathDelimiter(p_strRemoteName);

    std::optional<QString> password;
    std::optional<QString> userName;
    // An empty password or user name means the default credentials.
    if (IsWindowsNT()) {
        // Credentials are passed only on Windows NT; elsewhere both stay unset whatever the caller
        // gave.
        if (!p_strPassword.isEmpty())
            password = p_strPassword;
        if (!p_strUserName.isEmpty())
            userName = p_strUserName;
    }

    bool retried = false;
    for (;;) {
        const uint32_t error = win::NetworkApi()->AddConnection3(p_hwndOwner, resource, password, userName, p_nFlags);
        // A credential conflict is retried at most once, after dropping the existing connection to
        // the same remote name. A second conflict, or a first one with p_bRetryOnConflict off,
        // returns the error with its system text.
        if (error == win::ERROR_SESSION_CREDENTIAL_CONFLICT) {
            v_strError = win::SystemErrorTextOrCode(error);
            if (p_bRetryOnConflict && !retried) {
                retried = true;
                QString ignored;
                DisconnectNetworkDrive(resource.lpRemoteName, ignored);
                continue;
            }
            return error;
        }
        v_strError = NetworkDriveErrorText(error);
        return error;
    }
}

uint32_t DisconnectNetworkDrive(const QString &p_strName, QString &v_strError)
{
    const uint32_t error = win::NetworkApi()->CancelConnection2(win::ExcludeTrailingPathDelimiter(p_strName), 0, true);
    v_strError = NetworkDriveErrorText(error);
    return error;
}

void ReconnectMappedDrives(QString &v_strAvailable, QString &v_strAllMapped)
{
    v_strAvailable.clear();
    v_strAllMapped.clear();
    // G mapped and live plus H mapped but down and failing to reconnect give v_strAllMapped "GH"
    // and v_strAvailable "G".
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        QString remoteName;
        bool available = false;
        // A letter whose query fails or that has no remote name counts as unmapped and appears in
        // neither result.
        if (!win::NetworkApi()->GetDriveRemoteName(QChar(letter), remoteName, available) || remoteName.isEmpty())
            continue;
        v_strAllMapped += QChar(letter);
        if (!available) {
            DebugOutputStr(QStringLiteral("Connect \"") + remoteName + QStringLiteral("\" network mapped drive."));
            PostStatusMessage(QStringLiteral("Trying to reconnect mapped drive %1:").arg(QChar(letter)), 0);
            QString error;
            // Reconnection uses the default credentials, no owner window and no conflict retry.
            ConnectNetworkDrive(remoteName, QString(), QString(), 0, 0, false, QString(QChar(letter)) + QLatin1Char(':'),
                                error);
            available = error.isEmpty();
        }
        if (available)
            v_strAvailable += QChar(letter);
    }
}
