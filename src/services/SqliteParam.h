#pragma once
// Typed positional bind parameters handed to TSqliteClass. The connection
// binds each object by its exact class; the objects themselves only carry
// values.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Values of the dispose argument: the buffer stays valid, or SQLite copies it.
inline constexpr int32_t SqlDisposeStatic = 0;
inline constexpr int32_t SqlDisposeTransient = -1;

class TSqlParam
{
public:
    TSqlParam() = default;
    // Virtual only so that lists can own their parameters through the base.
    virtual ~TSqlParam() = default;

    int32_t ParamIndex() const { return f_nParamIndex; }
    void SetParamIndex(int32_t p_nIndex) { f_nParamIndex = p_nIndex; }

protected:
    int32_t f_nParamIndex = 0; // 1-based
};

// The parameter list of one statement run.
using TSqlParamList = std::vector<std::unique_ptr<TSqlParam>>;

class TSqlParamNull : public TSqlParam
{
public:
    explicit TSqlParamNull(int32_t p_nIndex);
};

class TSqlParamInt : public TSqlParam
{
public:
    TSqlParamInt(int32_t p_nValue, int32_t p_nIndex);
    int32_t Value() const { return f_nValue; }
    void SetValue(int32_t p_nValue) { f_nValue = p_nValue; }

private:
    int32_t f_nValue;
};

class TSqlParamInt64 : public TSqlParam
{
public:
    TSqlParamInt64(int64_t p_nValue, int32_t p_nIndex);
    int64_t Value() const { return f_nValue; }
    void SetValue(int64_t p_nValue) { f_nValue = p_nValue; }

private:
    int64_t f_nValue;
};

class TSqlParamDouble : public TSqlParam
{
public:
    TSqlParamDouble(double p_dValue, int32_t p_nIndex);
    double Value() const { return f_dValue; }
    void SetValue(double p_dValue) { f_dValue = p_dValue; }

private:
    double f_dValue;
};

// UTF-8 text. A byte count of -1 stands for the whole value.
class TSqlParamText : public TSqlParam
{
public:
    TSqlParamText(const QByteArray &p_strValue, int32_t p_nIndex, int32_t p_nBytes = -1,
                  int32_t p_nDispose = SqlDisposeStatic);
    const QByteArray &Value() const { return f_strValue; }
    int32_t Bytes() const { return f_nBytes; }
    int32_t Dispose() const { return f_nDispose; }

private:
    QByteArray f_strValue;
    int32_t f_nBytes;
    int32_t f_nDispose;
};

// UTF-16 text. A byte count of -1 stands for the whole value (two bytes per
// code unit).
class TSqlParamText16 : public TSqlParam
{
public:
    TSqlParamText16(const QString &p_strValue, int32_t p_nIndex, int32_t p_nBytes = -1,
                    int32_t p_nDispose = SqlDisposeStatic);
    const QString &Value() const { return f_strValue; }
    int32_t Bytes() const { return f_nBytes; }
    int32_t Dispose() const { return f_nDispose; }

private:
    QString f_strValue;
    int32_t f_nBytes;
    int32_t f_nDispose;
};

// Blob over memory the caller owns; the byte count is taken as given.
class TSqlParamBlob : public TSqlParam
{
public:
    TSqlParamBlob(const void *p_pValue, int32_t p_nIndex, int32_t p_nBytes, int32_t p_nDispose = SqlDisposeStatic);
    const void *Value() const { return f_pValue; }
    int32_t Bytes() const { return f_nBytes; }
    int32_t Dispose() const { return f_nDispose; }

private:
    const void *f_pValue;
    int32_t f_nBytes;
    int32_t f_nDispose;
};
