#pragma once
// Dates of the backup model's date filters, and the small date helpers they
// rest on.
//
// A date-time here is a double: the integral part counts days since
// 1899-12-30 and the fraction is the time of day (for days before that
// date the fraction still counts forward from midnight, so -1.25 is
// 1899-12-29 06:00). A FILETIME counts 100-ns intervals since 1601-01-01.

#include "platform/FileApi.h"
#include "platform/Lists.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

enum TDateCategory : uint8_t {
    dtExact,
    dtOneMonthAgo,
    dtOneWeekAgo,
    dtYesterday,
    dtToday,
    dtTomorow,
    dtNextWeek,
    dtNextMonth,
    dt3MonthsAgo,
    dt6MonthsAgo,
    dt1YearAgo,
};

enum TComparisonOperator : uint8_t { opNe, opEq, opLe, opGe, opLs, opGt, opIn };

// ---------------------------------------------------------------- date-time

// One second as a fraction of a day.
inline constexpr double OneSecond = 1.0 / 86400.0;

// Conversions between the double date-time and QDateTime (to the
// millisecond). A QDateTime keeps its time zone kind; the date-time only holds
// the calendar fields.
double QDateTimeToDateTime(const QDateTime &p_dt);
QDateTime DateTimeToQDateTime(double p_dtValue, Qt::TimeSpec p_Spec = Qt::LocalTime);
// The local date and time, to the millisecond.
double LocalNow();

// UTC and local FILETIMEs of the same moment, with the time-zone rules in
// force on that date. The 100-ns part is kept.
win::FILETIME FileTimeToLocalFileTime(const win::FILETIME &p_ft);
win::FILETIME LocalFileTimeToFileTime(const win::FILETIME &p_ft);
inline uint64_t FileTimeToUInt64(const win::FILETIME &p_ft)
{
    return (uint64_t(p_ft.dwHighDateTime) << 32) | p_ft.dwLowDateTime;
}
inline win::FILETIME UInt64ToFileTime(uint64_t p_nValue)
{
    win::FILETIME ft;
    ft.dwLowDateTime = uint32_t(p_nValue);
    ft.dwHighDateTime = uint32_t(p_nValue >> 32);
    return ft;
}

// The date-time of a FILETIME, converted from UTC to local time first when
// p_bToLocal is set. Raises EConvertError for years past 9999.
double FileTimeToDateTime(const win::FILETIME &p_ft, bool p_bToLocal);
// The FILETIME of a date-time's calendar fields (to the millisecond),
// converted from local time to UTC when p_bFromLocal is set. False, with a
// zero FILETIME, for dates before 1601-01-01 or beyond 9999.
bool DateTimeToFileTime(bool p_bFromLocal, double p_dtValue, win::FILETIME &v_ft);
// The FILETIME cut to the start of its day, without time-zone conversion.
void FileTimeToDateOnly(const win::FILETIME &p_ft, win::FILETIME &v_ft);

// "dd-mm-yyyy hh:nn:ss", whatever the locale.
QString DateTimeToFixedText(double p_dtValue);
// Reads the fixed form ("-" between the date's fields, ":" between the
// time's); a date alone, a time alone and a time without seconds read too.
// 0 (1899-12-30 00:00:00) when the text does not read.
double FixedTextToDateTime(const QString &p_strText);

// The default date-time format: the locale's short date format, a blank,
// its long time format. Composed by GeneralizedDateStartup and released by
// GeneralizedDateShutdown; composed on demand when asked before start-up.
void GeneralizedDateStartup();
void GeneralizedDateShutdown();
QString DefaultDateTimeFormat();
// The value in the default format; empty when it cannot be formatted.
QString FormatDefaultDateTime(double p_dtValue);

QString ComparisonOperatorToText(TComparisonOperator p_Operator);
// The operator whose text equals the trimmed text ignoring case; opNe when
// none does.
TComparisonOperator TextToComparisonOperator(const QString &p_strText);

// Raises EConvertError "Cannot assign a <source class> to a <target class>"
// for an Assign from an object of a class the target does not take.
[[noreturn]] void RaiseAssignError(const TObject *p_Source, const TObject *p_Target);

// ------------------------------------------------------------ TGeneralDate

// A date that is either fixed or relative to the moment it is resolved.
class TGeneralDate : public TObject
{
public:
    // Fixed, five seconds before now.
    TGeneralDate();
    ~TGeneralDate() override;

    // From another TGeneralDate: category, fixed date, formats and
    // separators. Any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);

    // -1, 0 or 1. A missing date orders after this one (-1). Two relative
    // dates compare by their categories' numbers (the difference is
    // returned); otherwise the resolved dates are equal within a second.
    int32_t Compare(const TGeneralDate *p_objDat) const;
    bool IsEq(const TGeneralDate *p_objDat) const { return Compare(p_objDat) == 0; }
    bool IsNe(const TGeneralDate *p_objDat) const { return Compare(p_objDat) != 0; }
    bool IsLe(const TGeneralDate *p_objDat) const { return Compare(p_objDat) <= 0; }
    bool IsGe(const TGeneralDate *p_objDat) const { return Compare(p_objDat) >= 0; }
    bool IsLs(const TGeneralDate *p_objDat) const { return Compare(p_objDat) < 0; }
    bool IsGt(const TGeneralDate *p_objDat) const { return Compare(p_objDat) > 0; }
    // The test the operator names; opIn is never true.
    bool CompareWithOperator(const TGeneralDate *p_objDat, TComparisonOperator p_Operator) const;

    // The relative date's text, or the fixed date in the fixed text form.
    QString ToString() const;
    // A relative text sets the category (the fixed date stays); any other
    // text becomes the fixed date (0 when it does not read) and leaves the
    // category as it was.
    void TryRead(const QString &p_strValue);

    TDateCategory Category() const { return f_DateCategory; }
    void SetCategory(TDateCategory p_Value) { f_DateCategory = p_Value; }
    // The fixed date, or now moved as the category says.
    double DateTime() const;
    void SetDateTime(double p_dtValue) { f_dtDateTime = p_dtValue; }
    const QString &DFormat() const { return f_strDateFormat; }
    void SetDFormat(const QString &p_strValue) { f_strDateFormat = p_strValue; }
    const QString &TFormat() const { return f_strTimeFormat; }
    void SetTFormat(const QString &p_strValue) { f_strTimeFormat = p_strValue; }
    QChar TSeparator() const { return f_chTimeSeparator; }
    void SetTSeparator(QChar p_chValue) { f_chTimeSeparator = p_chValue; }
    QChar DSeparator() const { return f_chDateSeparator; }
    void SetDSeparator(QChar p_chValue) { f_chDateSeparator = p_chValue; }

    // The text of a relative category; empty for dtExact and unknown values.
    static QString CategoryText(TDateCategory p_Category);

private:
    TDateCategory f_DateCategory = dtExact;
    double f_dtDateTime = 0;
    QString f_strDateFormat;
    QString f_strTimeFormat;
    QChar f_chTimeSeparator;
    QChar f_chDateSeparator;
};
