#pragma once
// The one base class of every error the code base raises. It carries the
// message as program text; what() gives its UTF-8 form for std::exception
// users. Header-only and on the ground floor, so that every layer can
// raise it without a link dependency.

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

class Exception : public std::exception
{
public:
    explicit Exception(QString p_strMessage)
        : f_strMessage(std::move(p_strMessage)), f_utf8(f_strMessage.toUtf8())
    {
    }
    ~Exception() override = default;

    const QString &Message() const noexcept { return f_strMessage; }
    void SetMessage(const QString &p_strMessage)
    {
        f_strMessage = p_strMessage;
        f_utf8 = p_strMessage.toUtf8();
    }
    const char *what() const noexcept override { return f_utf8.constData(); }

private:
    QString f_strMessage;
    QByteArray f_utf8;
};

// Declares an exception class derived from Base with the same constructor.
#define QUORVEX_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base                  \
    {                                         \
    public:                                   \
        using Base::Base;                     \
    }
