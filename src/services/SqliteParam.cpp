/*
 * Constructors for the bind parameter types. Each stores its value and then sets the inherited
 * 1-based index in the body, because the base class offers only a default constructor.
 */
#include "services/SqliteParam.h"

TSqlParamNull::TSqlParamNull(int32_t p_nIndex)
{
    f_nParamIndex = p_nIndex;
}

TSqlParamInt::TSqlParamInt(int32_t p_nValue, int32_t p_nIndex) : f_nValue(p_nValue)
{
    f_nParamIndex = p_nIndex;
}

TSqlParamInt64::TSqlParamInt64(int64_t p_nValue, int32_t p_nIndex) : f_nValue(p_nValue)
{
    f_nParamIndex = p_nIndex;
}

TSqlParamDouble::TSqlParamDouble(double p_dValue, int32_t p_nIndex) : f_dValue(p_dValue)
{
    f_nParamIndex = p_nIndex;
}

// -1 is resolved here, at construction, to the array's size, so a 5-byte value stores 5.
TSqlParamText::TSqlParamText(const QByteArray &p_strValue, int32_t p_nIndex, int32_t p_nBytes, int32_t p_nDispose)
    : f_strValue(p_strValue), f_nBytes(p_nBytes == -1 ? int32_t(p_strValue.size()) : p_nBytes),
      f_nDispose(p_nDispose)
{
    f_nParamIndex = p_nIndex;
}

// -1 resolves to twice the code-unit count: "abc" (3 units) stores 6.
TSqlParamText16::TSqlParamText16(const QString &p_strValue, int32_t p_nIndex, int32_t p_nBytes, int32_t p_nDispose)
    : f_strValue(p_strValue), f_nBytes(p_nBytes == -1 ? int32_t(p_strValue.size() * 2) : p_nBytes),
      f_nDispose(p_nDispose)
{
    f_nParamIndex = p_nIndex;
}

// Only the pointer is kept, not the bytes it points to.
TSqlParamBlob::TSqlParamBlob(const void *p_pValue, int32_t p_nIndex, int32_t p_nBytes, int32_t p_nDispose)
    : f_pValue(p_pValue), f_nBytes(p_nBytes), f_nDispose(p_nDispose)
{
    f_nParamIndex = p_nIndex;
}
