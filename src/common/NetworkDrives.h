#pragma once
// Network errors after which a file operation may be repeated, mapped
// network drives (connect, disconnect, reconnect) with readable error
// texts, and the status notice that reconnection posts.

#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>
#include <span>

// The system error codes after which a file operation may be repeated,
// ascending.
std::span<const uint32_t> RetryableErrors();
bool IsRetryableError(uint32_t p_nError);

// Status notices: a process-wide receiver (none unless the host sets one)
// gets a TStatusMessageEvent for each.
inline constexpr int WM_STATUS_MESSAGE = 1900;

class TStatusMessageEvent : public QEvent
{
public:
    static QEvent::Type EventType() { return static_cast<QEvent::Type>(QEvent::User + WM_STATUS_MESSAGE); }
    TStatusMessageEvent(QString p_strText, uint32_t p_nExtra)
        : QEvent(EventType()), f_strText(std::move(p_strText)), f_nExtra(p_nExtra)
    {
    }
    const QString &Text() const { return f_strText; }
    uint32_t Extra() const { return f_nExtra; }

private:
    QString f_strText;
    uint32_t f_nExtra;
};

void SetStatusWindow(QObject *p_Window);
QObject *StatusWindow();

// Posts the notice to the status window, when there is one, and lets the
// application process its pending events so the window shows it at once.
void PostStatusMessage(const QString &p_strText, uint32_t p_nExtra);

// The networking layer's last extended error as text + "(" + provider + ")"
// with the error code as result; an empty text and -1 when it cannot be
// read.
int32_t GetNetworkErrorText(QString &v_strText);

// Text for an error code of the drive calls: empty for 0, the extended
// error text for ERROR_EXTENDED_ERROR, else the system text ("Error %d"
// when the system has none, so a failure never reads as success).
QString NetworkDriveErrorText(uint32_t p_nError);

// Connects the remote name (a trailing "\" removed) to the local name
// (which may be empty). On ERROR_SESSION_CREDENTIAL_CONFLICT with
// p_bRetryOnConflict the existing connection is cancelled and the connect
// tried once more. Returns the system error code; v_strError is empty
// exactly when connected.
uint32_t ConnectNetworkDrive(const QString &p_strRemoteName, const QString &p_strPassword,
                             const QString &p_strUserName, uint32_t p_nFlags, quintptr p_hwndOwner,
                             bool p_bRetryOnConflict, const QString &p_strLocalName, QString &v_strError);

// Cancels the connection of a local or remote name (trailing "\" removed),
// forced even with open files, without updating the stored profile.
uint32_t DisconnectNetworkDrive(const QString &p_strName, QString &v_strError);

// Walks the drive letters A to Z: every mapped drive goes to
// v_strAllMapped; one whose connection is down is reconnected, and the
// drives available afterwards go to v_strAvailable.
void ReconnectMappedDrives(QString &v_strAvailable, QString &v_strAllMapped);
